#pragma once

#include "Error.h"
#include "podcasts/Episode.h"
#include "podcasts/PodcastNetwork.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace zelto {

// Fetches one episode's enclosure into a folder the caller chooses and
// refuses a second simultaneous download of the same episode. Knows nothing
// of the library: it returns the saved file and leaves the bookkeeping to
// the caller. Lives on the GUI thread; the transfer runs on the engine's
// network thread.
class EpisodeDownloader : public QObject
{
    Q_OBJECT

public:
    enum class DownloadErrorKind { networkError, alreadyDownloading };
    class DownloadError : public TransferError<DownloadError, DownloadErrorKind>
    {
    public:
        using TransferError::TransferError;
        static DownloadError alreadyDownloading() { return DownloadError(Kind::alreadyDownloading); }
        // The episode the message names.
        DownloadError &about(QString title)
        {
            m_title = std::move(title);
            return *this;
        }
        [[nodiscard]] QString message() const override;

    private:
        QString m_title;
    };

    // The fraction received; called on the GUI thread, about ten times a
    // second at most, never after the download ended, and never when the
    // server announced no length.
    using Progress = std::function<void(double fraction)>;

    explicit EpisodeDownloader(QObject *parent = nullptr);

    // The process-wide instance, made on first use on the GUI thread.
    static EpisodeDownloader &shared();

    // Saves the enclosure as "<title>.<ext>" in the folder (created with its
    // parents) and returns the file. The name never leaves the folder and is
    // never another file's: when "<title>.<ext>" is taken by another file or
    // another running download, "<title> (2).<ext>" and so on; the episode's
    // own earlier file (its localURL) is replaced. Throws DownloadError, or
    // FileError for the folder and the file.
    QCoro::Task<QUrl> download(Episode episode, QUrl folder, Progress progress);

    [[nodiscard]] bool isDownloading(const QUuid &episodeID) const { return m_inFlight.contains(episodeID); }
    // Whether a running download is saving to the file at `cleanPath`
    // (absolute, QDir::cleanPath'd); its record names it only once it ends.
    [[nodiscard]] bool isSaving(const QString &cleanPath) const { return m_claimed.contains(cleanPath); }

    // The enclosure path's extension, lower-cased, when it is 1 to 8 letters
    // or digits; else "mp3".
    [[nodiscard]] static QString fileExtension(const QUrl &remoteURL);
    // The hidden name a download of this episode is written under until it is complete.
    [[nodiscard]] static QString temporaryName(const QUuid &episodeID);

private:
    QString chooseDestination(const Episode &episode, const QString &folder) const;

    QSet<QUuid> m_inFlight;
    QSet<QString> m_claimed;  // destinations of the running downloads
};

} // namespace zelto
