#pragma once

#include "library/Library.h"
#include "podcasts/Episode.h"
#include "shell/WindowState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// The episode detail column: the window's selected episode as the library
// holds it now (the window's copy when the library lost it), its download
// form and its show notes as plain text, converted off the GUI thread.
class EpisodeDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(QString title READ title NOTIFY episodeChanged)
    Q_PROPERTY(QString podcastTitle READ podcastTitle NOTIFY windowStateChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY episodeChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY episodeChanged)
    Q_PROPERTY(bool played READ played NOTIFY episodeChanged)
    Q_PROPERTY(int form READ form NOTIFY downloadChanged)
    Q_PROPERTY(double progress READ progress NOTIFY downloadChanged)
    // Why the last download failed; "" unless it did in this run.
    Q_PROPERTY(QString failureText READ failureText NOTIFY downloadChanged)
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)

public:
    explicit EpisodeDetailController(QObject *parent = nullptr);

    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *state);
    // Without a window: the episode and its podcast's title directly.
    void show(Library *library, const Episode &episode, const QString &podcastTitle);

    [[nodiscard]] Episode current() const;
    [[nodiscard]] QString title() const { return current().title; }
    [[nodiscard]] const QString &podcastTitle() const { return m_podcastTitle; }
    [[nodiscard]] QString dateText() const;
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] bool played() const { return current().isPlayed; }
    [[nodiscard]] int form() const;
    [[nodiscard]] double progress() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] const QString &description() const { return m_description; }

    Q_INVOKABLE void setPlayed(bool played);
    Q_INVOKABLE void download();
    Q_INVOKABLE void deleteDownload();

Q_SIGNALS:
    void windowStateChanged();
    void episodeChanged();
    void downloadChanged();
    void descriptionChanged();

private:
    void bindLibrary(Library *library);
    void episodesChanged(const RecordChanges &changes);
    QCoro::Task<> convertDescription();

    QPointer<WindowState> m_windowState;
    QPointer<Library> m_library;
    Episode m_episode;
    QString m_podcastTitle;
    QString m_description;
    QString m_convertedFrom;
    bool m_hasConverted = false;
    bool m_hadProgress = false;
    double m_lastProgress = 0;
    quint64 m_generation = 0;
};

} // namespace zelto
