#pragma once

#include "music/ImportCandidateModel.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "records/TrackSignature.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("library/Library.h")

namespace zelto {

class Library;

// Library tracks by normalised artist, album and title, keeping the duration
// of the first track in library order with each: the one that decides a
// candidate's status. Built once per import, off the GUI thread.
class ImportSignatureIndex
{
public:
    ImportSignatureIndex() = default;
    explicit ImportSignatureIndex(const RecordList<Track> &library);
    explicit ImportSignatureIndex(const QList<Track> &library);

    [[nodiscard]] ImportStatus classify(const Track &candidate) const;

private:
    void add(const Track &track);
    QHash<TrackSignature::Key, double> m_firstDuration;
};

// Imports a folder the user picks: scans it off the GUI thread into
// candidates classified against the library, holds the selection and the
// copy-or-move choice while the review sheet shows them, and on "Import"
// places each selected file in the library layout, gives it an identity tag
// and adds the tracks to the library in batches of about a quarter second of
// placing, each one change (a small import is one). The music screen owns
// one. GUI thread.
//
// One run at a time: a second commit while one runs is refused, and the
// results of a scan or commit that a later folder choice overtook never
// reach the sheet (the files a commit placed still join the library).
class FolderImportController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool copyFiles READ copyFiles WRITE setCopyFiles NOTIFY copyFilesChanged)
    Q_PROPERTY(bool importComplete READ importComplete WRITE setImportComplete NOTIFY importCompleteChanged)
    Q_PROPERTY(int importedCount READ importedCount NOTIFY importedCountChanged)
    Q_PROPERTY(QString importError READ importError NOTIFY importErrorChanged)
    Q_PROPERTY(bool hasImportError READ hasImportError NOTIFY importErrorChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedCountChanged)
    Q_PROPERTY(QString importButtonTitle READ importButtonTitle NOTIFY selectedCountChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY importedCountChanged)
    Q_PROPERTY(zelto::ImportCandidateModel *candidateModel READ candidateModel CONSTANT)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY importProgressChanged)
    Q_PROPERTY(bool isCancellingImport READ isCancellingImport NOTIFY importProgressChanged)
    Q_PROPERTY(int importPosition READ importPosition NOTIFY importProgressChanged)
    Q_PROPERTY(int importTotal READ importTotal NOTIFY importProgressChanged)
    Q_PROPERTY(QString importProgressText READ importProgressText NOTIFY importProgressChanged)
    Q_PROPERTY(QString unreadableText READ unreadableText NOTIFY unreadableFilesChanged)
    Q_PROPERTY(QVariantList unreadableDetails READ unreadableDetails NOTIFY unreadableFilesChanged)
    // Where the folder panel opens: the folder last chosen (kept across starts).
    Q_PROPERTY(QString lastFolder READ lastFolder NOTIFY lastFolderChanged)

public:
    // Reads "copyImportedFiles" once (absent: move).
    explicit FolderImportController(QObject *parent = nullptr);
    ~FolderImportController() override;

    [[nodiscard]] bool isPresented() const { return m_isPresented; }
    [[nodiscard]] bool isScanning() const { return m_isScanning; }
    [[nodiscard]] bool copyFiles() const { return m_copyFiles; }
    [[nodiscard]] bool importComplete() const { return m_importComplete; }
    [[nodiscard]] int importedCount() const { return m_importedCount; }
    [[nodiscard]] QString lastFolder() const;
    [[nodiscard]] QString importError() const { return m_importError.value_or(QString()); }
    [[nodiscard]] bool hasImportError() const { return m_importError.has_value(); }
    [[nodiscard]] int selectedCount() const { return m_candidates.selectedCount(); }
    [[nodiscard]] const QList<ImportCandidate> &candidates() const { return m_candidates.candidates(); }
    [[nodiscard]] ImportCandidateModel *candidateModel() { return &m_candidates; }
    [[nodiscard]] Library *library() const { return m_library; }
    // Whether a commit is running.
    [[nodiscard]] bool isImporting() const { return m_importing; }
    [[nodiscard]] bool isCancellingImport() const { return m_importing && m_cancelRequested; }
    // The file in hand (from 1) and how many files the commit places.
    [[nodiscard]] int importPosition() const { return m_shownPosition; }
    [[nodiscard]] int importTotal() const { return m_importTotal; }
    // "Importing 12 of 1,320…".
    [[nodiscard]] QString importProgressText() const;
    // Files the last commit did not import because another file of it took
    // their place in the library, said for the toast; empty when none.
    [[nodiscard]] QString notImportedText() const;
    // The audio files of the scanned folder that could not be read (each is
    // logged), and "5 files couldn’t be read"; empty when none.
    [[nodiscard]] const QStringList &unreadableFiles() const { return m_unreadableFiles; }
    [[nodiscard]] QString unreadableText() const;
    // Each of those files as {name, cause}: its path below the scanned
    // folder and why it was not read, for the review to list.
    [[nodiscard]] QVariantList unreadableDetails() const;

    void setIsPresented(bool presented);
    void setCopyFiles(bool copy);
    void setImportComplete(bool complete);

    // "Import", or "Import 1 track" / "Import N tracks".
    [[nodiscard]] QString importButtonTitle() const;
    // "1 track imported" / "N tracks imported"; after a cancel, "Import
    // cancelled: N of M tracks imported."
    [[nodiscard]] QString toastText() const;

    // "Import Folder…": asks the view for the folder panel (folderPanelRequested);
    // the panel answers with folderChosen().
    Q_INVOKABLE void chooseFolder(zelto::Library *library);
    // The panel's OK. An empty URL does nothing.
    Q_INVOKABLE void folderChosen(const QUrl &folder);
    // Opens the sheet in its scanning state and scans the folder; finishes
    // when the candidates are in (or the scan was overtaken).
    QCoro::Task<> scanFolder(QUrl folder, Library *library);
    Q_INVOKABLE void startScan(const QUrl &folder, zelto::Library *library);

    // What turns a folder into tracks, on a pool thread: Library::scanFolder
    // unless a test holds it.
    using FolderScan = std::function<QList<Track>(const QUrl &folder)>;
    void setFolderScan(FolderScan scan) { m_folderScan = std::move(scan); }

    // Both leave the selection alone while an import runs.
    Q_INVOKABLE void setAllSelected(bool selected);
    // The row switch: the first candidate with the track id.
    Q_INVOKABLE void setSelected(const QString &trackID, bool selected);
    // The sheet's Import button and Return.
    Q_INVOKABLE void startImport();
    QCoro::Task<> commitImport();
    // Cancel while importing: the file in hand is finished, nothing after it
    // is started, and what was placed joins the library.
    Q_INVOKABLE void cancelImport();

    // A quit, or the controller's end, while files are being placed: the
    // file in hand is finished, nothing after it is started, and every file
    // placed joins the library, which is saved before this returns.
    void finishPlacingNow();

    // How long a batch places files before its tracks join the library (at
    // least one file a batch).
    void setPlacingBatchTime(qint64 ms) { m_placeMs = ms; }

    // Runs on the pool thread before each file is placed (tests hold it).
    void setBeforePlacing(std::function<void()> hook) { m_beforePlacing = std::move(hook); }
    // The "Import Failed" alert was dismissed.
    Q_INVOKABLE void clearImportError();

    // The candidates for the scanned tracks, in scan order; only new ones
    // start selected.
    [[nodiscard]] static QList<ImportCandidate> makeCandidates(const QList<Track> &scanned,
                                                               const ImportSignatureIndex &existing);

Q_SIGNALS:
    void isPresentedChanged();
    void isScanningChanged();
    void copyFilesChanged();
    void importCompleteChanged();
    void importedCountChanged();
    void lastFolderChanged();
    void importErrorChanged();
    void selectedCountChanged();
    // The view opens its folder panel.
    void folderPanelRequested();
    // A commit added tracks (also when importComplete was already true), so
    // the view restarts its toast timer.
    void importCompleted();
    void importProgressChanged();
    void unreadableFilesChanged();

public:
    // One commit's state, shared with the pool (FolderImportController.cpp).
    struct ImportRun;

private:
    Q_INVOKABLE void showPlacingPosition(int position);
    void setIsScanning(bool scanning);
    void setImportError(std::optional<QString> error);
    void setImportPosition(int position);

    FolderScan m_folderScan;
    QPointer<Library> m_library;
    QPointer<Library> m_pendingLibrary;
    ImportCandidateModel m_candidates;
    bool m_isPresented = false;
    bool m_isScanning = false;
    bool m_copyFiles = false;
    bool m_importComplete = false;
    int m_importedCount = 0;
    // The tracks the last import set out to place, and whether it was cut short.
    int m_offeredCount = 0;
    bool m_importWasCancelled = false;
    std::optional<QString> m_importError;
    bool m_importing = false;
    bool m_cancelRequested = false;
    int m_importPosition = 0;
    int m_shownPosition = 0;
    int m_importTotal = 0;
    QTimer *m_progressTimer = nullptr;
    QElapsedTimer m_sinceProgress;
    // Per skipped file: the source file that took its place.
    QStringList m_samePlaceAs;
    QStringList m_unreadableFiles;
    QStringList m_unreadableCauses;
    QUrl m_scannedFolder;
    std::function<void()> m_beforePlacing;
    std::shared_ptr<ImportRun> m_run;   // the commit running
    qint64 m_placeMs = 250;
    // Counts folder choices: a scan or commit started under an older one is stale.
    quint64 m_folderGeneration = 0;
};

} // namespace zelto
