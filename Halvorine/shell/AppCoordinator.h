#pragma once

#include "library/Library.h"
#include "shell/AppSettings.h"
#include "rip/RipStrategyKind.h"

#include <QFuture>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace zelto {

class AppSettings;

// Decides whether the user has been onboarded and opens the one Library of
// the process. GUI thread; lives as long as the application.
class AppCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the coordinator")
    Q_PROPERTY(zelto::Library *library READ library NOTIFY libraryChanged)
    Q_PROPERTY(bool isOnboarded READ isOnboarded NOTIFY isOnboardedChanged)
    // The library's stores are still being read at start: no library yet.
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)
    // What the opening waits for, in words ("" when nothing in particular).
    Q_PROPERTY(QString openingWords READ openingWords NOTIFY openingWordsChanged)
    Q_PROPERTY(QString defaultLibraryPath READ defaultLibraryPath CONSTANT)
    Q_PROPERTY(QString onboardingError READ onboardingError NOTIFY onboardingErrorChanged)

public:
    // The stores of the library a coordinator made now would open (none
    // when it would open none), read on a pool thread from start(), so the
    // read overlaps setting up the QML engine and making the window.
    class StoresAhead
    {
    public:
        [[nodiscard]] static StoresAhead start();
        // Waits for the stores while this thread goes on serving its events:
        // the engine's loader needs this thread for every plugin it sets up.
        [[nodiscard]] std::optional<Library::StoreContents> take();
        [[nodiscard]] bool started() const { return m_started; }

    private:
        friend class AppCoordinator;
        // The read on a pool thread; `beside` while the engine sets up.
        [[nodiscard]] static QFuture<Library::StoreContents> read(bool albumsShown, bool beside,
                                                                  QByteArray savedFor);
        QFuture<Library::StoreContents> m_reading;
        bool m_started = false;
        // The albums saved for this very library file are offered to the
        // grid: the read waits until the window is up (readAfterFirstFrame()).
        bool m_deferred = false;
        QByteArray m_savedFor;
    };
    [[nodiscard]] static std::optional<Library::StoreContents> readStoresAhead() { return StoresAhead::start().take(); }

    // Opens the library at once when onboarded with a stored root, from
    // `stores` when given (readStoresAhead()).
    explicit AppCoordinator(AppSettings *settings, QObject *parent = nullptr);
    AppCoordinator(AppSettings *settings, std::optional<Library::StoreContents> stores, QObject *parent = nullptr);
    // Opens it once the read started ahead has finished (opening until then),
    // or at once when no read was started.
    AppCoordinator(AppSettings *settings, StoresAhead ahead, QObject *parent = nullptr);
    ~AppCoordinator() override;

    [[nodiscard]] Library *library() const { return m_library; }
    // A read held back for the window starts once every window made by now
    // has drawn its first frame, or after a while should one never draw.
    void readAfterFirstFrame();
    static constexpr std::chrono::milliseconds kLongestFirstFrameWait{500};
    [[nodiscard]] bool isOnboarded() const { return m_isOnboarded; }
    [[nodiscard]] bool isOpening() const { return m_opening; }
    [[nodiscard]] const QString &openingWords() const { return m_openingWords; }
    void setOpeningWords(const QString &words);

    // Stores the choices, creates the folder (a failure is ignored) and
    // opens the library there.
    void completeOnboarding(const QUrl &libraryRoot, bool copyFiles);

    // The onboarding text field as a folder: a leading "~" is the home
    // folder, a relative path lies below the home folder. Absent for text
    // that is empty or only white space.
    [[nodiscard]] static std::optional<QUrl> libraryRootFromText(const QString &text);
    Q_INVOKABLE static bool canGetStarted(const QString &text) { return libraryRootFromText(text).has_value(); }
    // "Get Started": creates the folder and proves it can be written before
    // anything is stored; when it cannot, onboardingError says why and
    // nothing changes. Does nothing when the text names no folder.
    Q_INVOKABLE void completeOnboardingFromText(const QString &text, bool copyFiles);
    [[nodiscard]] QString onboardingError() const { return m_onboardingError; }
    // Why `path` cannot hold a library (empty when it can), after creating
    // the missing folders.
    [[nodiscard]] static QString prepareLibraryFolder(const QString &path);
    // "~/Music/Halvorine", spelled out.
    [[nodiscard]] static QString defaultLibraryPath();

    // Read afresh on every call.
    [[nodiscard]] static std::optional<QUrl> libraryRootURL();
    [[nodiscard]] static RipStrategyKind ripStrategy() { return AppSettings::storedRipStrategy(); }

Q_SIGNALS:
    void libraryChanged();
    void isOnboardedChanged();
    void openingChanged();
    void openingWordsChanged();
    void onboardingErrorChanged();

private:
    void startDeferredRead();
    void openWhenRead(const QUrl &root);

    AppSettings *m_settings;
    QPointer<Library> m_library;
    bool m_isOnboarded = false;
    bool m_opening = false;
    QString m_openingWords;
    QFuture<Library::StoreContents> m_reading;
    // A read waiting for the window; its root.
    std::optional<QUrl> m_deferredRoot;
    QByteArray m_savedFor;
    QString m_onboardingError;
};

} // namespace zelto
