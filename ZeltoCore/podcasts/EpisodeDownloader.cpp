/*
 * Runs episode downloads from the GUI thread. download marks the episode as in flight, picks a
 * free file name in the target folder and claims it, then awaits the network transfer, which
 * writes under a hidden temporary name. The set of in-flight IDs and the set of claimed paths are
 * shared by every call. A guard empties both when the coroutine ends, whether it returns or
 * throws. chooseDestination checks both the claimed set and the disk, so two running downloads
 * never get the same name.
 */
#include "podcasts/EpisodeDownloader.h"

#include "files/LibraryOrganizer.h"
#include "platform/FileError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace zelto {

namespace {

// Room kept in a file name for " (NNNN)" and the extension.
constexpr int kSuffixReserve = 7;

// lstat rather than stat, so a dangling symbolic link still counts as taken and its name is not
// reused.
bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// "Title.mp3" or "Title (3).mp3".
bool isNameOf(const QString &fileName, const QString &base, const QString &extension)
{
    const QString dotExtension = u'.' + extension;
    if (fileName == base + dotExtension)
        return true;
    if (!fileName.startsWith(base + QStringLiteral(" (")) || !fileName.endsWith(u')' + dotExtension))
        return false;
    // The digits lie between the base plus " (" and ")." plus the extension: for "Ep (12).mp3"
    // with base "Ep", start is 2 + 2 = 4 and length is 11 - 2 - 3 - 4 = 2, giving "12".
    const QStringView digits = QStringView(fileName).mid(base.size() + 2,
                                                         fileName.size() - base.size() - 3 - dotExtension.size());
    // An empty run, as in "Title ().mp3", is not a numbered name.
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

EpisodeDownloader::EpisodeDownloader(QObject *parent) : QObject(parent) { }

EpisodeDownloader &EpisodeDownloader::shared()
{
    // Created once by the static's initialisation and never deleted; when an application object
    // exists, the downloader is given its thread.
    static EpisodeDownloader *const instance = [] {
        auto *downloader = new EpisodeDownloader;
        if (auto *app = QCoreApplication::instance())
            downloader->moveToThread(app->thread());
        return downloader;
    }();
    return *instance;
}

QString EpisodeDownloader::fileExtension(const QUrl &remoteURL)
{
    // Only the last path segment counts, so "/v1.2/ep" gives no extension and falls back to "mp3";
    // the query is not part of the path.
    const QString last = remoteURL.path(QUrl::FullyDecoded).section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : last.mid(dot + 1).toLower();
    // "/show/Ep.MP3" gives "mp3" and "/a.tar.gz" gives "gz"; a nine-character or non-ASCII
    // extension gives "mp3".
    const bool plain = !extension.isEmpty() && extension.size() <= 8
        && std::all_of(extension.begin(), extension.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
    return plain ? extension : QStringLiteral("mp3");
}

QString EpisodeDownloader::temporaryName(const QUuid &episodeID)
{
    // Starts with a dot so the partial file is hidden, and depends only on the episode ID, so
    // every attempt for one episode uses the same name.
    return QStringLiteral(".zelto-download-") + episodeID.toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".part");
}

QString EpisodeDownloader::chooseDestination(const Episode &episode, const QString &folder) const
{
    const QString extension = fileExtension(episode.remoteURL);
    QString title = episode.title;
    // Only spaces and tabs are stripped at the ends, not the other whitespace that trimmed() would
    // remove.
    while (!title.isEmpty() && (title.front() == u' ' || title.front() == u'\t'))
        title.remove(0, 1);
    while (!title.isEmpty() && (title.back() == u' ' || title.back() == u'\t'))
        title.chop(1);
    // Room kept for the dot, the extension in UTF-8 bytes and a numbered suffix: "mp3" reserves 3
    // + 1 + 7 = 11.
    const int reserved = int(extension.toUtf8().size()) + 1 + kSuffixReserve;
    const QString base = LibraryOrganizer::safeComponent(
        title, episode.id.toString(QUuid::WithoutBraces).toUpper(), reserved);

    // The episode's own earlier file under one of its names is replaced in place.
    if (episode.localURL && episode.localURL->isLocalFile()) {
        // The earlier file is reused only when it lies in this same folder, is named after the
        // current title (with or without a number), and no running download claims it.
        const QFileInfo own(episode.localURL->toLocalFile());
        const QString ownPath = QDir::cleanPath(own.absoluteFilePath());
        if (QDir::cleanPath(own.absolutePath()) == QDir::cleanPath(folder) && isNameOf(own.fileName(), base, extension)
            && !m_claimed.contains(ownPath))
            return ownPath;
    }
    // Tries "base.ext", then "base (2).ext", "base (3).ext" and so on, skipping names that are
    // claimed or exist on disk; the loop has no upper bound.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base + u'.' + extension
                                    : base + QStringLiteral(" (%1).").arg(n) + extension;
        const QString path = QDir::cleanPath(folder + u'/' + name);
        if (!m_claimed.contains(path) && !exists(path))
            return path;
    }
}

QString EpisodeDownloader::DownloadError::message() const
{
    // A blank title reads as "the episode"; otherwise the message uses the trimmed title in curly
    // quotes.
    const QString episode = m_title.trimmed().isEmpty() ? QStringLiteral("the episode")
                                                        : QStringLiteral("“%1”").arg(m_title.trimmed());
    if (kind() == Kind::alreadyDownloading)
        return ErrorWords::sentence(episode + QStringLiteral(" is already downloading"));
    return QStringLiteral("Couldn’t download %1: %2.").arg(episode, transferCause());
}

QCoro::Task<QUrl> EpisodeDownloader::download(Episode episode, QUrl folder, Progress progress)
{
    // The check and the insert have no suspension between them, so a second call for the same
    // episode always sees the first.
    if (m_inFlight.contains(episode.id))
        throw DownloadError::alreadyDownloading().about(episode.title);
    m_inFlight.insert(episode.id);

    QPointer self(this);
    QString claimed;
    // The guard's destructor runs when the coroutine frame is destroyed, on the final return or on
    // any throw below. It does nothing if the downloader is already gone.
    struct Release
    {
        QPointer<EpisodeDownloader> downloader;
        QUuid id;
        // Points at the local above, so a path claimed after the guard was built is still
        // released. Empty means nothing was claimed yet.
        QString *claimed;
        ~Release()
        {
            if (!downloader)
                return;
            downloader->m_inFlight.remove(id);
            if (!claimed->isEmpty())
                downloader->m_claimed.remove(*claimed);
        }
    } release{self, episode.id, &claimed};

    if (!PodcastNetwork::isFetchableScheme(episode.remoteURL))
        throw DownloadError::networkError(PodcastNetwork::unsupportedURL()).about(episode.title);
    const QString folderPath = QDir::cleanPath(folder.toLocalFile());
    createFolder(folderPath);
    claimed = chooseDestination(episode, folderPath);
    // A chosen path outside the folder is reported as a write failure with EINVAL.
    if (!LibraryOrganizer::liesBelow(claimed, folderPath))
        throw FileError(FileError::Kind::writeFailed, claimed, EINVAL);
    // Claimed before the await, so a download started meanwhile sees this name as taken.
    m_claimed.insert(claimed);

    // Reports cross to the GUI thread through the application object, which
    // outlives every transfer; those arriving after the end are dropped.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    PodcastNetwork::ProgressFn onProgress;
    if (progress) {
        onProgress = [ended, progress](qint64 received, qint64 total) {
            if (total < 1)
                return;
            // 5 MB received of 20 MB gives 0.25; the min caps a server that sends more than it
            // announced.
            const double fraction = std::min(1.0, double(received) / double(total));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [ended, progress, fraction] {
                    if (!ended->load())
                        progress(fraction);
                },
                Qt::QueuedConnection);
        };
    }

    const auto result = co_await PodcastNetwork::shared().download(episode.remoteURL, claimed,
                                                                   temporaryName(episode.id), onProgress);
    // Set before the result is examined, so reports still queued are dropped even when the code
    // below throws.
    ended->store(true);
    // The result holds the saved path, a transfer failure or a file failure; a file failure
    // becomes a FileError carrying its errno.
    if (const auto *path = std::get_if<QString>(&result))
        co_return QUrl::fromLocalFile(*path);
    if (const auto *failure = std::get_if<TransferFailure>(&result))
        throw DownloadError::networkError(*failure).about(episode.title);
    const auto &fileFailure = std::get<PodcastNetwork::FileFailure>(result);
    throw FileError(FileError::Kind::writeFailed, fileFailure.path, fileFailure.errnoValue);
}

} // namespace zelto
