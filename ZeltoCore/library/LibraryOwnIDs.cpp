/*
 * Keeps the set of track ids still waiting for TrackIdentity::writeOwnID and stores it as a sorted
 * JSON array beside the library store. The set is loaded lazily from that file on first use.
 * writeOwnIDs adds ids and saves the set before any write starts. retryOwnIDWrites starts
 * runOwnIDWrites, or flags another pass when one is already running. Each pass drops ids whose
 * tracks are gone, writes the rest on the utility pool and removes those written. It then emits
 * one ownIDs notice naming new failures, or an empty notice once every reported failure has
 * cleared.
 */
#include "Concurrency.h"
#include "library/Library.h"
#include "library/SideFiles.h"
#include "library/TrackIdentity.h"
#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "records/LibraryLog.h"
#include "stores/StoreFileReader.h"
#include "StoreLocations.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

#include <unistd.h>

namespace zelto {

namespace {

// 64 << 20 is 67,108,864 bytes: the largest file examined and the most bytes read from it.
constexpr qint64 kOwnIDWritesBound = qint64(64) << 20;

// Carries a copy of the track, so the pool thread reads no library state. The outcome stays failed
// until the job runs.
struct OwnIDJob
{
    QUuid id;
    Track track;
    TrackIdentity::OwnIDWrite outcome = TrackIdentity::OwnIDWrite::failed;
    QString error;
};

// The jobs move into the lambda, run one after another on one pool thread, and come back with
// their outcomes filled in.
std::function<QList<OwnIDJob>()> ownIDJob(QList<OwnIDJob> jobs)
{
    return [jobs = std::move(jobs)]() mutable {
        for (OwnIDJob &job : jobs)
            job.outcome = TrackIdentity::writeOwnID(job.track, &job.error);
        return jobs;
    };
}

// Returns an empty set when the file is absent, not a regular file, over the bound or unreadable.
// Values that are not valid ids are skipped.
QSet<QUuid> readOwnIDWrites(const QString &path)
{
    QSet<QUuid> ids;
    if (examineStoreFile(path, kOwnIDWritesBound).kind != StoreFileState::Kind::regular)
        return ids;
    // Opened without blocking: a FIFO or a device under this name is never read.
    int error = 0;
    const int fd = openRegularFile(path, &error);
    QFile file;
    // Once QFile has taken the descriptor it closes it (AutoCloseHandle); when QFile's open fails,
    // the descriptor is closed here instead.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcLibrary) << "cannot read" << path << ": errno" << error;
        return ids;
    }
    // A damaged file still gives the ids it holds whole; its bytes are kept
    // beside it before a save replaces it.
    bool damaged = false;
    const QJsonDocument document = SideFiles::parseSalvaging(file.read(kOwnIDWritesBound), ']', &damaged);
    if (damaged) {
        qCWarning(lcLibrary) << path << "is damaged; kept" << document.array().size() << "of its ids";
        SideFiles::keepDamaged(path);
    }
    for (const QJsonValue &value : document.array()) {
        const QUuid id = QUuid::fromString(value.toString());
        if (!id.isNull())
            ids.insert(id);
    }
    return ids;
}

} // namespace

QString Library::ownIDWritesPath()
{
    return QFileInfo(StoreLocations::libraryURL().toLocalFile()).absolutePath()
        + QStringLiteral("/own-id-writes.json");
}

// Read from the file only once. Later changes go to the cached set, and saveOwnIDWrites writes
// them back.
const QSet<QUuid> &Library::awaitingOwnID()
{
    if (!m_awaitingOwnID)
        m_awaitingOwnID = readOwnIDWrites(ownIDWritesPath());
    return *m_awaitingOwnID;
}

// Sorted and uppercased, so one set always gives the same bytes. An empty set removes the file
// rather than writing an empty array.
void Library::saveOwnIDWrites()
{
    const QString path = ownIDWritesPath();
    const QSet<QUuid> &ids = awaitingOwnID();
    // Kept in memory: this run still writes them.
    if (!SideFiles::mayReplace(path))
        return;
    if (ids.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QList<QUuid> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray array;
    for (const QUuid &id : std::as_const(sorted))
        array.append(id.toString(QUuid::WithoutBraces).toUpper());
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    try {
        writeWholeFile(path, data);
    } catch (const std::exception &e) {
        // Kept in memory: this run still writes them.
        qCWarning(lcLibrary) << "cannot save the own-id writes still to make:" << e.what();
    }
}

void Library::writeOwnIDs(const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    (void)awaitingOwnID();
    m_awaitingOwnID->unite(QSet<QUuid>(ids.cbegin(), ids.cend()));
    // Remembered before any write starts: a quit midway leaves them to the next start.
    saveOwnIDWrites();
    retryOwnIDWrites();
}

void Library::retryOwnIDWrites()
{
    if (awaitingOwnID().isEmpty())
        return;
    // While a pass runs, the flag makes its loop take another pass over the whole set, rather than
    // a second coroutine writing alongside it.
    if (m_writingOwnIDs) {
        m_ownIDWritesAgain = true;
        return;
    }
    runOwnIDWrites();
}

QCoro::Task<> Library::runOwnIDWrites()
{
    QPointer self(this);
    m_writingOwnIDs = true;
    do {
        m_ownIDWritesAgain = false;
        QList<OwnIDJob> jobs;
        bool forgotten = false;
        // Jobs are collected from the tracks present now. Ids with no track get no job and are
        // erased just below.
        for (const QUuid &id : awaitingOwnID()) {
            if (const Track *track = findTrack(id))
                jobs.append({id, *track, TrackIdentity::OwnIDWrite::failed, QString()});
        }
        // Tracks gone from the library need no id of their own any more.
        for (auto it = m_awaitingOwnID->begin(); it != m_awaitingOwnID->end();) {
            if (!findTrack(*it)) {
                it = m_awaitingOwnID->erase(it);
                forgotten = true;
            } else {
                ++it;
            }
        }
        // Saved only when an id was erased. The break below ends the run once no track is left to
        // write.
        if (forgotten)
            saveOwnIDWrites();
        if (jobs.isEmpty())
            break;
        // The library may change during the wait: results are matched back by id, and the pass
        // stops if the library is gone.
        const QList<OwnIDJob> done = co_await QtConcurrent::run(utilityPool(), ownIDJob(std::move(jobs)));
        if (!self)
            co_return;
        QStringList unsaid;
        bool written = false;
        for (const OwnIDJob &job : done) {
            if (job.outcome == TrackIdentity::OwnIDWrite::written) {
                // remove tells whether the id was still in the set, so the file is rewritten only
                // when the set really shrank.
                written |= m_awaitingOwnID->remove(job.id);
                // A written id leaves the reported set, so a later failure of that track is
                // reported again.
                m_ownIDFailuresSaid.remove(job.id);
                continue;
            }
            qCWarning(lcLibrary) << "cannot give the copy" << job.track.url.toLocalFile()
                                 << "its own id:" << job.error;
            // Each failing id is named in a notice once per run; repeated failures go only to the
            // log.
            if (!m_ownIDFailuresSaid.contains(job.id)) {
                m_ownIDFailuresSaid.insert(job.id);
                unsaid.append(QStringLiteral("“%1” (%2)")
                                  .arg(QDir(m_rootURL.toLocalFile()).relativeFilePath(job.track.url.toLocalFile()),
                                       job.outcome == TrackIdentity::OwnIDWrite::hardLinked
                                           ? tr("it has other names: a hard link")
                                           : job.error));
            }
        }
        if (written)
            saveOwnIDWrites();
        if (!unsaid.isEmpty()) {
            // Example: seven new failures name five files followed by " and 2 more", under "7
            // copied files their own identity".
            constexpr qsizetype kNamed = 5;
            QString names = unsaid.mid(0, kNamed).join(QStringLiteral(", "));
            if (unsaid.size() > kNamed)
                names += tr(" and %1 more").arg(unsaid.size() - kNamed);
            const QString whom = unsaid.size() == 1 ? tr("a copied file its own identity")
                                                    : tr("%1 copied files their own identity").arg(unsaid.size());
            Q_EMIT notice(NoticeKind::ownIDs,
                          tr("Halvorine couldn’t give %1: %2. Until it can, they carry the identity of the file they "
                             "were copied from; Halvorine tries again at each start and each scan of the folder.")
                              .arg(whom, names));
        } else if (m_ownIDFailuresSaid.isEmpty() && written) {
            // The empty notice clears the earlier one. It is sent only when this pass wrote
            // something and no reported failure remains.
            Q_EMIT notice(NoticeKind::ownIDs, QString());
        }
    } while (m_ownIDWritesAgain);
    m_writingOwnIDs = false;
}

} // namespace zelto
