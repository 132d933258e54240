#pragma once

#include "rip/RipStrategyKind.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// The user's preferences, one object for the process: every window binds to
// it, so a change made in one is seen by all at once. Each value is written
// only when set; an absent key, or a stored value outside its choices,
// reads as the default.
class AppSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the settings")
    Q_PROPERTY(bool isOnboarded READ isOnboarded WRITE setIsOnboarded NOTIFY isOnboardedChanged)
    Q_PROPERTY(QString libraryRootPath READ libraryRootPath NOTIFY libraryRootPathChanged)
    Q_PROPERTY(bool copyImportedFiles READ copyImportedFiles WRITE setCopyImportedFiles NOTIFY copyImportedFilesChanged)
    Q_PROPERTY(QString defaultOutputFormat READ defaultOutputFormat WRITE setDefaultOutputFormat
                   NOTIFY defaultOutputFormatChanged)
    Q_PROPERTY(int defaultBitrate READ defaultBitrate WRITE setDefaultBitrate NOTIFY defaultBitrateChanged)
    Q_PROPERTY(QString ripStrategy READ ripStrategy WRITE setRipStrategy NOTIFY ripStrategyChanged)
    Q_PROPERTY(QString defaultFolderStructure READ defaultFolderStructure WRITE setDefaultFolderStructure
                   NOTIFY defaultFolderStructureChanged)
    Q_PROPERTY(bool defaultSyncPlaylists READ defaultSyncPlaylists WRITE setDefaultSyncPlaylists
                   NOTIFY defaultSyncPlaylistsChanged)
    Q_PROPERTY(bool defaultSyncPodcasts READ defaultSyncPodcasts WRITE setDefaultSyncPodcasts
                   NOTIFY defaultSyncPodcastsChanged)
    Q_PROPERTY(QList<int> bitrateOptions READ bitrateOptions CONSTANT)
    // The music screen's mode as its segment reads, "Songs" or "Albums", so
    // the next start opens where the person left it.
    Q_PROPERTY(QString musicViewMode READ musicViewMode WRITE setMusicViewMode NOTIFY musicViewModeChanged)

public:
    // Organisation and application of the settings store.
    static inline const QString organization = QStringLiteral("Zelto");
    static inline const QString application = QStringLiteral("Halvorine");

    explicit AppSettings(QObject *parent = nullptr);
    // The store in an INI file of its own (a copy of it read afresh).
    explicit AppSettings(const QString &iniFile, QObject *parent = nullptr);

    [[nodiscard]] bool isOnboarded() const;
    [[nodiscard]] QString libraryRootPath() const;  // empty when not set
    [[nodiscard]] bool hasLibraryRootPath() const;
    [[nodiscard]] bool copyImportedFiles() const;
    [[nodiscard]] QString defaultOutputFormat() const;
    [[nodiscard]] int defaultBitrate() const;
    // "aiff" only when exactly that is stored, else "iokit".
    [[nodiscard]] QString ripStrategy() const;
    // The strategy the settings store names now, read afresh on every call.
    [[nodiscard]] static RipStrategyKind storedRipStrategy();
    [[nodiscard]] QString defaultFolderStructure() const;
    [[nodiscard]] bool defaultSyncPlaylists() const;
    [[nodiscard]] bool defaultSyncPodcasts() const;
    [[nodiscard]] static QList<int> bitrateOptions() { return {128, 192, 256, 320}; }
    [[nodiscard]] QString musicViewMode() const;
    // The folder the last import was chosen from; empty before the first.
    [[nodiscard]] QString lastImportFolder() const;
    void setLastImportFolder(const QString &path);

    void setIsOnboarded(bool value);
    void setLibraryRootPath(const QString &path);
    void setCopyImportedFiles(bool value);
    // Values outside the choices are refused.
    void setDefaultOutputFormat(const QString &raw);
    void setDefaultBitrate(int kbps);
    void setRipStrategy(const QString &raw);
    void setDefaultFolderStructure(const QString &raw);
    void setDefaultSyncPlaylists(bool value);
    void setDefaultSyncPodcasts(bool value);
    void setMusicViewMode(const QString &raw);

    // Writes waiting in the store reach the file (tests read it after).
    void sync();

    // Where the last main window was and how its columns were laid out, so
    // the next start opens the same way; invalid when never stored.
    Q_INVOKABLE QVariant windowLayout(const QString &key) const;
    Q_INVOKABLE void setWindowLayout(const QString &key, const QVariant &value);
    // A stored list of numbers (column proportions), as numbers whichever way
    // the file kept them; empty when absent or when any entry is not a finite
    // number.
    Q_INVOKABLE QList<double> windowLayoutNumbers(const QString &key) const;

    // The widths one screen's columns were dragged to (sidebar, content,
    // detail), kept as plain numbers; empty when never stored or unreadable.
    Q_INVOKABLE QList<qreal> columnWidths(const QString &screen) const;
    Q_INVOKABLE void setColumnWidths(const QString &screen, const QList<qreal> &widths);

Q_SIGNALS:
    void isOnboardedChanged();
    void libraryRootPathChanged();
    void copyImportedFilesChanged();
    void defaultOutputFormatChanged();
    void defaultBitrateChanged();
    void ripStrategyChanged();
    void defaultFolderStructureChanged();
    void defaultSyncPlaylistsChanged();
    void defaultSyncPodcastsChanged();
    void musicViewModeChanged();

private:
    // Writes the key and emits when what it reads as changed.
    template<typename Getter, typename Signal>
    void write(const QString &key, const QVariant &value, Getter getter, Signal changed);
    // Sets the key unless it already holds exactly this value: each set has
    // the whole file rewritten at the next turn of the event loop.
    void store(const QString &key, const QVariant &value);

    mutable QSettings m_settings;
};

} // namespace zelto
