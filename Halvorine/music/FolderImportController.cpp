#include "music/FolderImportController.h"

#include "shell/AppSettings.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "library/LibraryLog.h"
#include "library/LibraryOrganizer.h"
#include "library/TagWriter.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <exception>
#include <functional>
#include <optional>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

enum class PlaceOutcome { placed, alreadyPresent, failed };

// Jobs are built outside the coroutines: GCC 12 mishandles lambdas that
// capture a coroutine's parameters or locals.
std::function<ImportCandidateModel::Prepared()> scanJob(QUrl folder, RecordList<Track> library,
                                                        FolderImportController::FolderScan scan)
{
    return [folder = std::move(folder), library = std::move(library), scan = std::move(scan)] {
        QList<Track> scanned;
        try {
            scanned = scan ? scan(folder) : Library::scanFolder(folder);
        } catch (const std::exception &error) {
            // The sheet shows its empty-folder message instead.
            qCInfo(lcLibrary) << "import scan failed:" << error.what();
        }
        const ImportSignatureIndex index(library);
        return ImportCandidateModel::prepare(FolderImportController::makeCandidates(scanned, index));
    };
}

// Copies or moves one file into place, never over another file, then gives
// it its identity tag when asked. A failed tag write keeps the file.
std::function<PlaceOutcome()> placeJob(QString source, Track track, QUrl root, bool copy, bool writeTag)
{
    return [source = std::move(source), track = std::move(track), root = std::move(root), copy, writeTag] {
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
        if (writeTag) {
            try {
                TagWriter::write(track);
            } catch (const std::exception &error) {
                qCInfo(lcLibrary) << "imported file kept without its identity tag:" << error.what();
            }
        }
        return PlaceOutcome::placed;
    };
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
}

FolderImportController::~FolderImportController() = default;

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
    return count == 1 ? tr("Import 1 track") : tr("Import %1 tracks").arg(count);
}

QString FolderImportController::toastText() const
{
    return m_importedCount == 1 ? tr("1 track imported") : tr("%1 tracks imported").arg(m_importedCount);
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
    setIsScanning(true);
    setIsPresented(true);
    // The classification sees the library as it was when the folder was chosen.
    RecordList<Track> snapshot = library->tracks();
    ImportCandidateModel::Prepared prepared = co_await QtConcurrent::run(
        userInitiatedPool(), scanJob(std::move(folder), std::move(snapshot), m_folderScan));
    if (!self || generation != m_folderGeneration)
        co_return;
    m_candidates.setPrepared(std::move(prepared));
    setIsScanning(false);
}

void FolderImportController::setAllSelected(bool selected)
{
    m_candidates.setAllSelected(selected);
}

void FolderImportController::setSelected(const QString &trackID, bool selected)
{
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
    const bool copy = m_copyFiles;
    const quint64 generation = m_folderGeneration;
    m_importing = true;

    QList<Track> placed;
    QList<QUrl> marked;   // urls the folder watcher passes over until the tracks are in
    for (const Track &candidate : std::as_const(selected)) {
        // A controller that went away starts nothing more; what it placed still joins the library.
        if (!self || !library)
            break;
        Track track = candidate;
        try {
            track.url = LibraryOrganizer::destinationURL(candidate, root);
        } catch (const std::exception &) {
            continue;
        }
        const bool writeTag = !track.externalID && track.format != AudioFormat::wav;
        if (writeTag)
            track.externalID = track.id.toString(QUuid::WithoutBraces).toUpper();
        library->beginPlacingFile(candidate.url);
        library->beginPlacingFile(track.url);
        const PlaceOutcome outcome = co_await QtConcurrent::run(
            userInitiatedPool(), placeJob(candidate.url.toLocalFile(), track, root, copy, writeTag));
        if (!library)
            break;   // a later scan of the root finds what was placed
        if (outcome == PlaceOutcome::placed) {
            marked << candidate.url << track.url;
            placed.append(std::move(track));
        } else {
            library->endPlacingFile(candidate.url);
            library->endPlacingFile(track.url);
        }
    }
    if (library) {
        if (!placed.isEmpty())
            library->addTracks(placed);
        for (const QUrl &url : std::as_const(marked))
            library->endPlacingFile(url);
    }
    if (!self)
        co_return;
    m_importing = false;
    if (generation != m_folderGeneration)
        co_return;   // another folder was chosen meanwhile: its sheet is not this run's to close

    if (placed.isEmpty()) {
        setImportError(tr("No tracks could be imported. The files may already exist at the destination, or the "
                          "app may lack permission to write to %1.")
                           .arg(root.toLocalFile()));
        co_return;
    }
    if (m_importedCount != placed.size()) {
        m_importedCount = int(placed.size());
        Q_EMIT importedCountChanged();
    }
    setIsPresented(false);
    setImportComplete(true);
    Q_EMIT importCompleted();
}

} // namespace zelto
