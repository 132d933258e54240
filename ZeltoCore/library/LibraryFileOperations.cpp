#include "Concurrency.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "platform/FileError.h"
#include "podcasts/EpisodeDownloader.h"
#include "stores/StoreWriter.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

// Organising writes each move to a journal beside "library.json" before the
// file moves, so a run killed between the move and the save of the new
// place leaves the next start (or organise) what it needs to finish it.
QString movesJournalPath()
{
    return QFileInfo(Library::libraryURL().toLocalFile()).absolutePath() + QStringLiteral("/.zelto-organize-moves");
}

// One line per move: the id, the two places as encoded file URLs (no
// spaces or line breaks) and the name of the working copy a move across file
// systems writes beside the new place, synced before the move. Throws FileError.
void journalMove(const QString &journal, const QUuid &id, const QUrl &from, const QUrl &to, const QString &workingCopy)
{
    createFolder(QFileInfo(journal).absolutePath());
    const QByteArray line = id.toByteArray(QUuid::WithoutBraces) + ' ' + from.toEncoded() + ' ' + to.toEncoded() + ' '
        + QUrl::toPercentEncoding(workingCopy) + '\n';
    const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(FileError::Kind::writeFailed, journal, errno);
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    const int error = errno;
    const bool synced = written && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw FileError(FileError::Kind::writeFailed, journal, written ? errno : error);
}

std::function<std::optional<QUrl>()> organizeJob(Track track, QUrl root, QString journal)
{
    return [track = std::move(track), root = std::move(root), journal = std::move(journal)]() -> std::optional<QUrl> {
        try {
            return LibraryOrganizer::organize(track, root, false, [&](const QUrl &destination, const QString &workingCopy) {
                journalMove(journal, track.id, track.url, destination, workingCopy);
            }).url;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
}

// Records a finished move at once, so a crash midway leaves no moved track
// pointing at its old path. Cheap per track; the store writer coalesces the
// saves.
void recordMove(Library &library, const QUuid &id, QUrl url)
{
    // By id: tracks added, removed or edited meanwhile keep those changes.
    library.modifyTrack(id, [url = std::move(url)](Track &track) { track.url = url; });
}

// The files that belong to episodes: those their records name, and those
// running downloads are saving, which no record names yet. Nothing is
// skipped for the folder it lies in: music kept below "Podcasts" (or by an
// artist of that name) is organised like any other. The names are gathered
// again after the episodes change (a download ends).
class EpisodeFiles
{
public:
    explicit EpisodeFiles(Library *library) : m_library(library), m_stale(std::make_shared<bool>(true))
    {
        m_follow = QObject::connect(library, &Library::episodesChanged, library, [stale = m_stale] { *stale = true; });
    }
    ~EpisodeFiles() { QObject::disconnect(m_follow); }
    EpisodeFiles(const EpisodeFiles &) = delete;
    EpisodeFiles &operator=(const EpisodeFiles &) = delete;

    bool contains(const QUrl &url)
    {
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (EpisodeDownloader::shared().isSaving(path))
            return true;
        if (*m_stale) {
            *m_stale = false;
            m_files.clear();
            for (const StoredEpisode &episode : m_library->episodes()) {
                if (!episode.hasLocalURL())
                    continue;
                if (const std::optional<QUrl> local = episode.localURL(); local->isLocalFile())
                    m_files.insert(QDir::cleanPath(local->toLocalFile()));
            }
        }
        return m_files.contains(path);
    }

private:
    Library *m_library;
    std::shared_ptr<bool> m_stale;
    QSet<QString> m_files;
    QMetaObject::Connection m_follow;
};

} // namespace

QCoro::Task<> Library::organizeFiles(RunControlPtr control)
{
    QPointer self(this);
    requireOpened();
    // Nothing is moved into a folder that is not the library's.
    if (!prepareRoot())
        co_return;
    completeInterruptedMoves();
    const RecordList<Track> tracks = m_tracks;
    const QUrl root = m_rootURL;
    if (tracks.isEmpty()) {
        changed(Collection::tracks);
        co_return;
    }
    const QString journal = movesJournalPath();
    if (control)
        control->total = tracks.size();
    // An episode's download belongs to its record: moved into the layout it
    // would leave the record pointing at nothing.
    EpisodeFiles episodeOwned(this);
    for (const Track &track : tracks) {
        // Each move is recorded as it is made, so stopping anywhere is safe.
        if (control && control->isCancelled())
            break;
        if (control)
            ++control->done;
        const Track *current = findTrack(track.id);
        if (episodeOwned.contains(track.url) || (current && episodeOwned.contains(current->url)))
            continue;
        const std::optional<QUrl> url = co_await QtConcurrent::run(utilityPool(), organizeJob(track, root, journal));
        if (!self)
            co_return;
        if (url && *url != track.url)
            recordMove(*this, track.id, *url);
    }
    // The final save happens whether or not anything moved; publishing the
    // list as it is costs no copy of it.
    changed(Collection::tracks);
    forgetMovesOnceSaved();
}

void Library::completeInterruptedMoves()
{
    const QString journal = movesJournalPath();
    // Kept while the tracks it would mend are not loaded.
    if (storeFailedToLoad(Store::library) || !QFileInfo::exists(journal))
        return;
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    const QString root = m_rootURL.toLocalFile();
    bool mended = false;
    QHash<QString, QStringList> workingCopies;  // by folder: the copies the moves wrote there
    {
        Batch batch(*this);
        for (const QByteArray &line : lines) {
            // Lines from before working copies were named have three fields.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 3 && fields.size() != 4)
                continue;
            const QUuid id = QUuid::fromString(QLatin1String(fields[0]));
            const QUrl from = QUrl::fromEncoded(fields[1]);
            const QUrl to = QUrl::fromEncoded(fields[2]);
            const bool toBelowRoot = to.isLocalFile() && LibraryOrganizer::liesBelow(to.toLocalFile(), root);
            if (toBelowRoot && fields.size() == 4)
                workingCopies[QFileInfo(to.toLocalFile()).path()].append(QUrl::fromPercentEncoding(fields[3]));
            const Track *track = findTrack(id);
            if (!track || track->url != from || !to.isLocalFile() || !from.isLocalFile())
                continue;
            if (!QFileInfo::exists(to.toLocalFile()))
                continue;
            // Killed after the copy got its name and before the source went:
            // finished only into the library's own folder, and only when the
            // copy is whole.
            if (QFileInfo::exists(from.toLocalFile())) {
                if (!m_rootAvailable || !toBelowRoot)
                    continue;
                if (!LibraryOrganizer::finishInterruptedMove(from.toLocalFile(), to.toLocalFile())) {
                    // A copy cut short at the new place would keep the track from ever moving there.
                    LibraryOrganizer::removeCutShortCopy(from.toLocalFile(), to.toLocalFile());
                    continue;
                }
            }
            mended |= modifyTrack(id, [&to](Track &t) { t.url = to; });
        }
    }
    if (mended)
        qCInfo(lcLibrary) << "recorded the new places of files an interrupted organise had moved";
    // A move across file systems killed while copying leaves a full-size
    // copy beside its destination.
    for (auto it = workingCopies.cbegin(); it != workingCopies.cend(); ++it)
        LibraryOrganizer::removeLeftoverMoveCopies(it.key(), it.value());
    forgetMovesOnceSaved();
}

void Library::forgetMovesOnceSaved()
{
    flush();
    if (m_writers[size_t(Store::library)]->lastWriteFailed())
        return;
    QFile::remove(movesJournalPath());
}

} // namespace zelto
