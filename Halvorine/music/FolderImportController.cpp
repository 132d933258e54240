#include "music/FolderImportController.h"

#include "Clock.h"
#include "Concurrency.h"
#include "files/FolderScanner.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "shell/AppSettings.h"
#include "shell/Formatters.h"
#include "tags/TagWriter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>
#include <functional>
#include <optional>

#include <unistd.h>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

enum class PlaceOutcome { placed, alreadyPresent, failed };

// Jobs are built outside the coroutines: GCC 12 mishandles lambdas that
// capture a coroutine's parameters or locals.
struct ScanOutcome
{
    ImportCandidateModel::Prepared prepared;
    QStringList unreadable;
    QStringList causes;
};

// Why a file the scan found was not read, as far as the file itself tells.
QString unreadableCause(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FolderImportController::tr("The file is no longer there.");
    if (!info.isReadable())
        return FolderImportController::tr("Permission to read the file was denied.");
    if (info.size() == 0)
        return FolderImportController::tr("The file is empty.");
    return FolderImportController::tr("Its audio or tags could not be read; the file may be damaged.");
}

std::function<ScanOutcome()> scanJob(QUrl folder, RecordList<Track> library, FolderImportController::FolderScan scan)
{
    return [folder = std::move(folder), library = std::move(library), scan = std::move(scan)] {
        QList<Track> scanned;
        FolderScanner::ScanReport report;
        try {
            scanned = scan ? scan(folder)
                           : FolderScanner::scan(folder, FolderScanner::defaultReaderThreads(), &report);
        } catch (const std::exception &error) {
            // The sheet shows its empty-folder message instead.
            qCInfo(lcLibrary) << "import scan failed:" << error.what();
        }
        for (const QString &path : std::as_const(report.unreadableFiles))
            qCWarning(lcLibrary) << "import: could not read" << path;
        QStringList causes;
        for (const QString &path : std::as_const(report.unreadableFiles))
            causes.append(unreadableCause(path));
        const ImportSignatureIndex index(library);
        return ScanOutcome{ImportCandidateModel::prepare(FolderImportController::makeCandidates(scanned, index)),
                           report.unreadableFiles, std::move(causes)};
    };
}

// Removes the folders a move left empty, from the file's own folder up to
// (not including) the folder the import was started on. rmdir() takes only
// empty folders, so anything else in one keeps it.
void removeEmptiedFolders(const QString &movedFile, const QString &importedFolder)
{
    const QString top = QDir::cleanPath(importedFolder);
    QString folder = QFileInfo(movedFile).absolutePath();
    while (folder.startsWith(top + QLatin1Char('/')) && folder.size() > top.size()) {
        if (::rmdir(QFile::encodeName(folder).constData()) != 0)
            break;
        folder = QFileInfo(folder).absolutePath();
    }
}

// Copies or moves one file into place, never over another file, then gives
// it its identity tag when asked. A failed tag write keeps the file.
std::function<PlaceOutcome()> placeJob(QString source, Track track, QUrl root, bool copy, bool writeTag,
                                       QString importedFolder, std::function<void()> before)
{
    return [source = std::move(source), track = std::move(track), root = std::move(root), copy, writeTag,
            importedFolder = std::move(importedFolder), before = std::move(before)] {
        if (before)
            before();
        try {
            LibraryOrganizer::placeFile(source, track.url, root, copy);
        } catch (const LibraryOrganizer::OrganizerError &error) {
            if (error.kind() == LibraryOrganizer::OrganizerError::Kind::destinationExists)
                return PlaceOutcome::alreadyPresent;
            return PlaceOutcome::failed;
        } catch (const std::exception &error) {
            qCInfo(lcLibrary) << "import could not place a file:" << error.what();
            return PlaceOutcome::failed;
        }
        if (!copy && !importedFolder.isEmpty())
            removeEmptiedFolders(source, importedFolder);
        if (writeTag) {
            try {
                TagWriter::write(track);
            } catch (const std::exception &error) {
                qCWarning(lcLibrary) << "imported file kept without its identity tag:" << error.what();
            }
        }
        return PlaceOutcome::placed;
    };
}

// A batch of files is made ready within about this long of the window's
// thread, then placed on the pool for the run's batch time (at least one
// file); what is left of it goes with the next batch.
constexpr qint64 kPrepareMs = 4;
constexpr qsizetype kMaxBatch = 4096;

struct PlaceItem
{
    QUrl source;
    Track track;   // where it goes, with the identity it is given
    bool writeTag = false;
    int position = 0;   // in the run, from 1
};

} // namespace

// One commit's state, shared with the batch placing on the pool. The pool
// job reads `batch` and writes `outcomes` while `jobRunning`; the window's
// thread touches them only when the job is done.
struct FolderImportController::ImportRun
{
    QPointer<Library> library;
    QUrl root;
    bool copy = false;
    QString importedFolder;
    std::function<void()> before;
    qint64 placeMs = 0;
    QObject *progress = nullptr;   // outlives every job: its end waits for the one running

    std::atomic<bool> stop{false};   // cancel, quit or the controller's end: nothing after the file in hand
    std::atomic<int> inHand{0};
    std::atomic<bool> progressPosted{false};

    QList<PlaceItem> batch;   // ready, their places marked
    std::vector<PlaceOutcome> outcomes;   // of the first outcomes.size() files of the batch
    QFuture<void> placing;
    bool jobRunning = false;

    QHash<QUrl, QString> placedFrom;   // library place -> the file this run put there
    QStringList samePlaceAs;
    qsizetype placedCount = 0;
};

namespace {

std::function<void()> placeBatchJob(std::shared_ptr<FolderImportController::ImportRun> run)
{
    return [run = std::move(run)] {
        QElapsedTimer placing;
        placing.start();
        for (const PlaceItem &item : std::as_const(run->batch)) {
            if (run->stop || (!run->outcomes.empty() && placing.elapsed() >= run->placeMs))
                break;
            run->inHand = item.position;
            if (!run->progressPosted.exchange(true)) {
                QMetaObject::invokeMethod(
                    run->progress,
                    [run] {
                        run->progressPosted = false;
                        QMetaObject::invokeMethod(run->progress, "showPlacingPosition", Q_ARG(int, run->inHand));
                    },
                    Qt::QueuedConnection);
            }
            run->outcomes.push_back(placeJob(item.source.toLocalFile(), item.track, run->root, run->copy, item.writeTag,
                                             run->importedFolder, run->before)());
        }
    };
}

// The files the last job handled leave the batch: those placed join the
// library as one change, and the watcher stops passing over their places.
void commitPlaced(FolderImportController::ImportRun &run)
{
    const qsizetype handled = qsizetype(run.outcomes.size());
    Library *library = run.library;
    QList<Track> placed;
    QList<QUrl> marked;
    for (qsizetype i = 0; i < handled; ++i) {
        PlaceItem &item = run.batch[i];
        if (run.outcomes[size_t(i)] == PlaceOutcome::placed) {
            marked << item.source << item.track.url;
            run.placedFrom.insert(item.track.url, QFileInfo(item.source.toLocalFile()).fileName());
            placed.append(std::move(item.track));
            continue;
        }
        if (run.outcomes[size_t(i)] == PlaceOutcome::alreadyPresent && run.placedFrom.contains(item.track.url))
            run.samePlaceAs.append(run.placedFrom.value(item.track.url));
        if (library) {
            library->endPlacingFile(item.source);
            library->endPlacingFile(item.track.url);
        }
    }
    run.batch.remove(0, handled);
    run.outcomes.clear();
    run.placedCount += placed.size();
    // A library that went away takes nothing; a later scan of the root finds what was placed.
    if (!library)
        return;
    if (!placed.isEmpty())
        library->addTracks(placed);
    for (const QUrl &url : std::as_const(marked))
        library->endPlacingFile(url);
}

// Files made ready but never placed: their places are no longer passed over.
void abandonBatch(FolderImportController::ImportRun &run)
{
    if (Library *library = run.library) {
        for (const PlaceItem &item : std::as_const(run.batch)) {
            library->endPlacingFile(item.source);
            library->endPlacingFile(item.track.url);
        }
    }
    run.batch.clear();
}

} // namespace

ImportSignatureIndex::ImportSignatureIndex(const RecordList<Track> &library)
{
    m_firstDuration.reserve(library.size());
    for (const Track &track : library)
        add(track);
}

ImportSignatureIndex::ImportSignatureIndex(const QList<Track> &library)
{
    m_firstDuration.reserve(library.size());
    for (const Track &track : library)
        add(track);
}

void ImportSignatureIndex::add(const Track &track)
{
    const TrackSignature signature(track);
    const TrackSignature::Key key = signature.key();
    if (!m_firstDuration.contains(key))
        m_firstDuration.insert(key, signature.duration);
}

ImportStatus ImportSignatureIndex::classify(const Track &candidate) const
{
    const TrackSignature signature(candidate);
    const auto first = m_firstDuration.constFind(signature.key());
    if (first == m_firstDuration.cend())
        return ImportStatus::new_;
    const TrackSignature stored(signature.artist, signature.album, signature.title, first.value());
    return signature.matches(stored, kSignatureTolerance) ? ImportStatus::alreadyInLibrary
                                                          : ImportStatus::possibleDuplicate;
}

FolderImportController::FolderImportController(QObject *parent)
    : QObject(parent), m_copyFiles(AppSettings().copyImportedFiles())
{
    connect(&m_candidates, &ImportCandidateModel::selectedCountChanged, this,
            &FolderImportController::selectedCountChanged);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { setImportPosition(m_importPosition); });
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FolderImportController::finishPlacingNow);
}

FolderImportController::~FolderImportController()
{
    finishPlacingNow();
}

void FolderImportController::finishPlacingNow()
{
    const std::shared_ptr<ImportRun> run = m_run;
    if (!run)
        return;
    run->stop = true;
    if (run->jobRunning) {
        run->placing.waitForFinished();
        run->jobRunning = false;
        commitPlaced(*run);
    }
    abandonBatch(*run);
    if (run->library)
        run->library->flush();
}

void FolderImportController::showPlacingPosition(int position)
{
    if (m_importing)
        setImportPosition(position);
}

void FolderImportController::setIsPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    Q_EMIT isPresentedChanged();
}

void FolderImportController::setIsScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void FolderImportController::setCopyFiles(bool copy)
{
    if (m_copyFiles == copy)
        return;
    m_copyFiles = copy;
    Q_EMIT copyFilesChanged();
}

void FolderImportController::setImportComplete(bool complete)
{
    if (m_importComplete == complete)
        return;
    m_importComplete = complete;
    Q_EMIT importCompleteChanged();
}

void FolderImportController::setImportError(std::optional<QString> error)
{
    if (m_importError == error)
        return;
    m_importError = std::move(error);
    Q_EMIT importErrorChanged();
}

void FolderImportController::clearImportError()
{
    setImportError(std::nullopt);
}

QString FolderImportController::importButtonTitle() const
{
    const int count = selectedCount();
    if (count == 0)
        return tr("Import");
    return count == 1 ? tr("Import 1 track") : tr("Import %1 tracks").arg(formatCount(count));
}

QString FolderImportController::toastText() const
{
    QString text;
    if (m_importWasCancelled) {
        text = tr("Import cancelled: %1 of %2 tracks imported")
                   .arg(formatCount(m_importedCount), formatCount(m_offeredCount));
    } else {
        text = m_importedCount == 1 ? tr("1 track imported")
                                    : tr("%1 tracks imported").arg(formatCount(m_importedCount));
    }
    for (const QString &more : {notImportedText(), unreadableText()}) {
        if (!more.isEmpty())
            text += QStringLiteral(". ") + more;
    }
    return m_importWasCancelled ? text + QLatin1Char('.') : text;
}

QString FolderImportController::unreadableText() const
{
    const auto count = m_unreadableFiles.size();
    if (count == 0)
        return {};
    return count == 1 ? tr("1 file couldn’t be read") : tr("%1 files couldn’t be read").arg(formatCount(count));
}

QVariantList FolderImportController::unreadableDetails() const
{
    const QDir folder(m_scannedFolder.toLocalFile());
    QVariantList details;
    details.reserve(m_unreadableFiles.size());
    for (qsizetype i = 0; i < m_unreadableFiles.size(); ++i) {
        details.append(QVariantMap{{QStringLiteral("name"), folder.relativeFilePath(m_unreadableFiles[i])},
                                   {QStringLiteral("cause"), m_unreadableCauses.value(i)}});
    }
    return details;
}

QString FolderImportController::notImportedText() const
{
    if (m_samePlaceAs.isEmpty())
        return {};
    if (m_samePlaceAs.size() == 1)
        return tr("1 file not imported: same place as “%1”").arg(m_samePlaceAs.first());
    return tr("%1 files not imported: same place as another file").arg(formatCount(m_samePlaceAs.size()));
}

QString FolderImportController::importProgressText() const
{
    if (!m_importing)
        return {};
    return tr("Importing %1 of %2…").arg(formatCount(m_shownPosition), formatCount(m_importTotal));
}

// Shows the file in hand, at most about 30 times a second: a burst of small
// files would otherwise redraw the sheet for every one.
void FolderImportController::setImportPosition(int position)
{
    m_importPosition = position;
    if (m_shownPosition == position)
        return;
    constexpr int kInterval = 33;
    if (m_shownPosition != 0 && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < kInterval) {
        if (!m_progressTimer->isActive())
            m_progressTimer->start(int(kInterval - m_sinceProgress.elapsed()));
        return;
    }
    m_progressTimer->stop();
    m_sinceProgress.start();
    m_shownPosition = position;
    Q_EMIT importProgressChanged();
}

void FolderImportController::cancelImport()
{
    if (!m_importing || m_cancelRequested)
        return;
    m_cancelRequested = true;
    if (m_run)
        m_run->stop = true;
    Q_EMIT importProgressChanged();
}

QString FolderImportController::lastFolder() const
{
    return AppSettings().lastImportFolder();
}

void FolderImportController::chooseFolder(Library *library)
{
    m_pendingLibrary = library;
    Q_EMIT folderPanelRequested();
}

void FolderImportController::folderChosen(const QUrl &folder)
{
    if (folder.isEmpty() || !m_pendingLibrary)
        return;
    if (folder.isLocalFile()) {
        AppSettings settings;
        settings.setLastImportFolder(folder.toLocalFile());
        settings.sync();
        Q_EMIT lastFolderChanged();
    }
    startScan(folder, m_pendingLibrary);
}

void FolderImportController::startScan(const QUrl &folder, Library *library)
{
    scanFolder(folder, library);
}

QList<ImportCandidate> FolderImportController::makeCandidates(const QList<Track> &scanned,
                                                              const ImportSignatureIndex &existing)
{
    QList<ImportCandidate> candidates;
    candidates.reserve(scanned.size());
    for (const Track &track : scanned) {
        const ImportStatus status = existing.classify(track);
        candidates.append({track, status, status == ImportStatus::new_});
    }
    return candidates;
}

QCoro::Task<> FolderImportController::scanFolder(QUrl folder, Library *library)
{
    if (!library)
        co_return;
    QPointer self(this);
    const quint64 generation = ++m_folderGeneration;
    m_library = library;
    m_scannedFolder = folder;
    setIsScanning(true);
    setIsPresented(true);
    // The classification sees the library as it was when the folder was chosen.
    RecordList<Track> snapshot = library->tracks();
    ScanOutcome outcome = co_await QtConcurrent::run(userInitiatedPool(),
                                                     scanJob(std::move(folder), std::move(snapshot), m_folderScan));
    if (!self || generation != m_folderGeneration)
        co_return;
    m_candidates.setPrepared(std::move(outcome.prepared));
    if (m_unreadableFiles != outcome.unreadable || m_unreadableCauses != outcome.causes) {
        m_unreadableFiles = std::move(outcome.unreadable);
        m_unreadableCauses = std::move(outcome.causes);
        Q_EMIT unreadableFilesChanged();
    }
    setIsScanning(false);
}

void FolderImportController::setAllSelected(bool selected)
{
    // The import works through the selection it started with.
    if (m_importing)
        return;
    m_candidates.setAllSelected(selected);
}

void FolderImportController::setSelected(const QString &trackID, bool selected)
{
    if (m_importing)
        return;
    m_candidates.setSelected(m_candidates.indexOf(QUuid::fromString(trackID)), selected);
}

void FolderImportController::startImport()
{
    commitImport();
}

QCoro::Task<> FolderImportController::commitImport()
{
    if (m_importing || m_isScanning || !m_library)
        co_return;
    QList<Track> selected;
    for (const ImportCandidate &candidate : m_candidates.candidates()) {
        if (candidate.isSelected)
            selected.append(candidate.track);
    }
    if (selected.isEmpty())
        co_return;

    QPointer self(this);
    QPointer<Library> library = m_library;
    const QUrl root = library->rootURL();
    const quint64 generation = m_folderGeneration;
    if (!library->prepareRoot()) {
        setImportError(Library::RootUnavailableError().message());
        co_return;
    }
    auto run = std::make_shared<ImportRun>();
    run->library = library;
    run->root = root;
    run->copy = m_copyFiles;
    run->importedFolder = m_scannedFolder.toLocalFile();
    run->before = m_beforePlacing;
    run->placeMs = m_placeMs;
    run->progress = this;
    m_run = run;
    m_importing = true;
    m_cancelRequested = false;
    m_samePlaceAs.clear();
    m_importTotal = int(selected.size());
    m_shownPosition = 0;
    setImportPosition(1);

    qsizetype next = 0;
    for (;;) {
        // A controller that went away starts nothing more; what it placed joined the library.
        if (!self || !library || run->stop)
            break;
        // Files are made ready here (their places worked out and marked, so
        // the folder watcher passes over them) for as long as a frame allows,
        // placed on the pool as a batch, and the batch's tracks join the
        // library in one change: an event of this thread per batch, not per file.
        QElapsedTimer preparing;
        preparing.start();
        while (next < selected.size() && run->batch.size() < kMaxBatch
               && (run->batch.isEmpty() || preparing.elapsed() < kPrepareMs)) {
            const Track &candidate = selected[next++];
            PlaceItem item{candidate.url, candidate, false, int(next)};
            try {
                item.track.url = LibraryOrganizer::destinationURL(candidate, root);
            } catch (const std::exception &) {
                continue;
            }
            // A file carrying the id of a track the library holds (a copy of one
            // of its files) becomes a track of its own.
            if (library->findTrack(item.track.id)) {
                const QString carried = item.track.id.toString(QUuid::WithoutBraces);
                item.track.id = newUuid();
                if (item.track.externalID && item.track.externalID->compare(carried, Qt::CaseInsensitive) == 0)
                    item.track.externalID.reset();
            }
            item.writeTag = !item.track.externalID && item.track.format != AudioFormat::wav;
            if (item.writeTag)
                item.track.externalID = item.track.id.toString(QUuid::WithoutBraces).toUpper();
            library->beginPlacingFile(item.source);
            library->beginPlacingFile(item.track.url);
            run->batch.append(std::move(item));
        }
        if (run->batch.isEmpty())
            break;
        run->placing = QtConcurrent::run(userInitiatedPool(), placeBatchJob(run));
        run->jobRunning = true;
        co_await QFuture<void>(run->placing);
        // After a quit or the controller's end, the batch was taken in then.
        if (run->jobRunning) {
            run->jobRunning = false;
            commitPlaced(*run);
        }
    }
    abandonBatch(*run);
    if (!self)
        co_return;
    if (m_run == run)
        m_run.reset();
    m_samePlaceAs = run->samePlaceAs;
    const qsizetype placedCount = run->placedCount;
    const bool cancelled = m_cancelRequested;
    m_importing = false;
    m_cancelRequested = false;
    m_progressTimer->stop();
    m_shownPosition = 0;
    Q_EMIT importProgressChanged();
    if (generation != m_folderGeneration)
        co_return;   // another folder was chosen meanwhile: its sheet is not this run's to close

    if (placedCount == 0 && cancelled) {
        setIsPresented(false);
        co_return;
    }
    if (placedCount == 0) {
        setImportError(tr("No tracks could be imported. The files may already exist at the destination, or the "
                          "app may lack permission to write to %1.")
                           .arg(root.toLocalFile()));
        co_return;
    }
    m_importedCount = int(placedCount);
    m_offeredCount = m_importTotal;
    m_importWasCancelled = cancelled;
    Q_EMIT importedCountChanged();
    setIsPresented(false);
    setImportComplete(true);
    Q_EMIT importCompleted();
}

} // namespace zelto
