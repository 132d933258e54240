/*
 * Drives the maintenance screen. Each action enters through begin(), which refuses while a run is
 * going or no library is set, makes a fresh shared RunControl and polls its counters every 100 ms.
 * It then hands off to a coroutine that awaits the library and finishes through end() and a status
 * line. Scan results are kept as m_report with a generation number, so a removal is tied to the
 * report the person saw. setStatus decides whether a line fades on the single-shot timer or stays
 * until the next begin, and the view count clears report and status when the last view leaves.
 */
#include "maintenance/MaintenanceController.h"

#include "Error.h"
#include "library/Library.h"
#include "metadata/ServiceReach.h"
#include "records/LibraryLog.h"

#include <QLocale>

#include <algorithm>

#include <QVariantMap>

namespace zelto {

namespace {

// One entry of reportLines, as a map whose keys QML reads: text, symbol and kind.
QVariantMap line(const QString &text, const QString &symbol, const QString &kind)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("symbol"), symbol}, {QStringLiteral("kind"), kind}};
}

// The app's own Error is shown as written; any other exception has its what() text logged, and the
// screen gets only the generic message.
QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    qCWarning(lcLibrary) << "maintenance failed:" << error.what();
    return genericErrorMessage();
}

} // namespace

MaintenanceController::MaintenanceController(QObject *parent) : QObject(parent)
{
    m_statusTimer.setParent(this);
    m_statusTimer.setObjectName(QStringLiteral("statusTimer"));
    // Single-shot and precise, so a fading line is cleared exactly one interval after the timer
    // starts; 3000 ms until setStatusTimeout changes it.
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setTimerType(Qt::PreciseTimer);
    m_statusTimer.setInterval(3000);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { setStatus({}); });
    // The run's counters are read, not pushed: a few redraws a second at most.
    m_progressTimer.setParent(this);
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &MaintenanceController::pollProgress);
}

MaintenanceController::~MaintenanceController() = default;

void MaintenanceController::setLibrary(Library *library)
{
    if (m_library == library)
        return;
    // The old library's tracksChanged must stop reaching headerChanged; the report is dropped
    // because it described the old library, which also bumps the generation if one was shown.
    disconnect(m_tracksConnection);
    m_library = library;
    if (library)
        m_tracksConnection = connect(library, &Library::tracksChanged, this, &MaintenanceController::headerChanged);
    setReport(std::nullopt);
    Q_EMIT libraryChanged();
    Q_EMIT headerChanged();
}

void MaintenanceController::setStatusTimeout(int milliseconds)
{
    if (milliseconds == m_statusTimer.interval())
        return;
    m_statusTimer.setInterval(milliseconds);
    Q_EMIT statusTimeoutChanged();
}

qint64 MaintenanceController::trackCount() const
{
    return m_library ? m_library->tracks().size() : 0;
}

QString MaintenanceController::headerText() const
{
    if (!m_library)
        return {};
    return QStringLiteral("%1 tracks · %2").arg(QString::number(trackCount()), m_library->rootURL().toLocalFile());
}

// False without a report, so a screen that never scanned is not shown as in sync; passed-over
// folders or names also count as out of sync.
bool MaintenanceController::inSync() const
{
    return m_report && !m_report->hasChanges() && m_report->unreadableFolders.isEmpty()
        && m_report->undecodableNames == 0;
}

QVariantList MaintenanceController::reportLines() const
{
    QVariantList lines;
    if (!m_report)
        return lines;
    const ReconcileReport &report = *m_report;
    // Adds a line only for a non-zero count, so a scan with 2 added and 0 moved gives the single
    // line "2 added"; count lines come first, then the warnings.
    const auto count = [&lines](qsizetype n, const char *words, const char *symbol) {
        if (n > 0)
            lines.append(line(QString::number(n) + QLatin1String(words), QLatin1String(symbol), QStringLiteral("count")));
    };
    count(report.added.size(), " added", "plus.circle");
    count(report.moved.size(), " moved/renamed", "arrow.right.circle");
    count(report.updated.size(), " metadata updated", "pencil.circle");
    count(report.removedCandidates.size(), " missing on disk", "minus.circle");
    // What the scan passed over: the person must not read it as "in sync".
    if (!report.unreadableFolders.isEmpty()) {
        lines.append(line(QStringLiteral("%1 folders could not be read; their tracks were left as they are.")
                              .arg(report.unreadableFolders.size()),
                          QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")));
    }
    if (report.undecodableNames > 0) {
        lines.append(line(QStringLiteral("%1 files and folders skipped: their names are not valid text.")
                              .arg(report.undecodableNames),
                          QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")));
    }
    // A removal that took only some candidates says how many left.
    if (!report.removed.isEmpty() && !report.removalsApplied) {
        lines.append(line(QString::number(report.removed.size()) + QStringLiteral(" removed"),
                          QStringLiteral("checkmark.circle"), QStringLiteral("count")));
    }
    return lines;
}

QSet<QUuid> MaintenanceController::pendingRemovals() const
{
    QSet<QUuid> pending;
    // Takes the report's candidates the library still holds, then drops those the report already
    // removed: for candidates A, B, C, where B has since left the library and C is in removed, the
    // result is A alone.
    if (!m_report || m_report->removalsApplied || !m_library)
        return pending;
    for (const Track &track : m_report->removedCandidates) {
        if (m_library->findTrack(track.id))
            pending.insert(track.id);
    }
    for (const Track &track : m_report->removed)
        pending.remove(track.id);
    return pending;
}

qsizetype MaintenanceController::pendingReferencedCount() const
{
    // Counts only referenced tracks that are still pending, so the warning matches what the next
    // removal would take, not the whole report.
    const QSet<QUuid> pending = pendingRemovals();
    qsizetype referenced = 0;
    if (m_report) {
        for (const Track &track : m_report->removedReferenced)
            referenced += pending.contains(track.id) ? 1 : 0;
    }
    return referenced;
}

QString MaintenanceController::referencedWarning() const
{
    const qsizetype referenced = pendingReferencedCount();
    if (referenced == 0)
        return {};
    return QStringLiteral("%1 of the missing tracks are still used in playlists — removing them will drop them "
                          "from those playlists.")
        .arg(referenced);
}

QString MaintenanceController::removeButtonText() const
{
    return QStringLiteral("Remove %1 Missing Tracks…").arg(pendingRemovalCount());
}

QString MaintenanceController::removeConfirmTitle() const
{
    return QStringLiteral("Remove %1 tracks whose files are missing?").arg(pendingRemovalCount());
}

QString MaintenanceController::removeConfirmMessage() const
{
    const qsizetype referenced = pendingReferencedCount();
    if (referenced > 0)
        return QStringLiteral("%1 are referenced by playlists and will be removed from them too.").arg(referenced);
    return QStringLiteral("This cannot be undone.");
}

QString MaintenanceController::refetchAllConfirmTitle() const
{
    return QStringLiteral("Re-fetch artwork for all %1 tracks?").arg(trackCount());
}

void MaintenanceController::viewShown()
{
    ++m_views;
}

void MaintenanceController::viewHidden()
{
    // A hide with no view counted is ignored instead of going negative; with two windows open, the
    // first hide leaves 1 and returns, and only the second clears.
    if (m_views == 0 || --m_views > 0)
        return;
    // The screen was left: it starts afresh next time. A run keeps going,
    // and its result is kept for when the screen comes back.
    setReport(std::nullopt);
    m_statusTimer.stop();
    setStatus({});
}

bool MaintenanceController::begin(const QString &action)
{
    if (m_isRunning || !m_library)
        return false;
    if (m_statusStays)
        setStatus({});
    m_isRunning = true;
    m_runningAction = action;
    // Each run gets its own RunControl, which its coroutine holds by shared pointer, so one run's
    // counters and cancel flag never mix with the next run's.
    m_control = std::make_shared<RunControl>();
    // The -1 marks nothing shown yet, so the poll just below normally emits progressChanged for
    // the new run.
    m_shownDone = m_shownTotal = -1;
    m_progressTimer.start();
    pollProgress();
    Q_EMIT isRunningChanged();
    return true;
}

void MaintenanceController::end()
{
    m_progressTimer.stop();
    m_isRunning = false;
    m_runningAction.clear();
    // Releasing the control makes progress -1, progressText empty and isCancelling false;
    // progressChanged tells the views so before runFinished.
    m_control.reset();
    Q_EMIT isRunningChanged();
    Q_EMIT progressChanged();
    Q_EMIT runFinished();
}

void MaintenanceController::pollProgress()
{
    if (!m_control)
        return;
    const qint64 done = m_control->done;
    const qint64 total = m_control->total;
    // Unchanged counters emit nothing, so a stalled run causes no redraws.
    if (done == m_shownDone && total == m_shownTotal)
        return;
    m_shownDone = done;
    m_shownTotal = total;
    Q_EMIT progressChanged();
}

QString MaintenanceController::progressText() const
{
    if (!m_control || m_shownTotal <= 0)
        return {};
    const QLocale locale;
    // Scans and removals count files and the other actions count tracks: an organize at 12 of 1320
    // reads "12 of 1,320 tracks" in a locale that groups with commas.
    const QString what = m_runningAction == QLatin1String("scan") || m_runningAction == QLatin1String("remove")
        ? QStringLiteral("files")
        : QStringLiteral("tracks");
    return QStringLiteral("%1 of %2 %3").arg(locale.toString(m_shownDone), locale.toString(m_shownTotal), what);
}

double MaintenanceController::progress() const
{
    // Negative means indeterminate, while the total is unknown or zero; the clamp holds a count
    // past the total, such as 1330 of 1320, at 1.
    if (!m_control || m_shownTotal <= 0)
        return -1;
    return std::clamp(double(m_shownDone) / double(m_shownTotal), 0.0, 1.0);
}

void MaintenanceController::cancel()
{
    // Only sets the shared flag, which the running work reads; a repeated cancel, or one with no
    // run, does nothing.
    if (!m_control || m_control->isCancelled())
        return;
    m_control->cancelled = true;
    Q_EMIT progressChanged();
}

void MaintenanceController::setStatus(const QString &status, StatusKind kind)
{
    // An empty line never stays. With a 3 s timeout, "Scan complete." at 0 s starts the timer, and
    // a fading line at 2 s finds it active, so both clear at 3 s; a fading line after a staying
    // one starts a fresh timer.
    const bool stays = kind == StatusKind::stays && !status.isEmpty();
    const bool stayed = std::exchange(m_statusStays, stays);
    // The line goes a fixed time after it came up, whatever replaced its
    // text meanwhile; an error is not missed for looking away.
    if (stays)
        m_statusTimer.stop();
    else if (!status.isEmpty() && (m_status.isEmpty() || stayed) && !m_statusTimer.isActive())
        m_statusTimer.start();
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void MaintenanceController::setReport(std::optional<ReconcileReport> report)
{
    // Only clearing an empty report is skipped; any other call bumps the generation, even for an
    // identical report, so removeMissing refuses a confirmation made against the replaced one.
    if (!report && !m_report)
        return;
    m_report = std::move(report);
    ++m_reportGeneration;
    Q_EMIT reportChanged();
}

bool MaintenanceController::scan()
{
    if (!begin(QStringLiteral("scan")))
        return false;
    runReconcile(std::nullopt);
    return true;
}

bool MaintenanceController::removeMissing(int reportGeneration)
{
    if (reportGeneration != m_reportGeneration || !m_report)
        return false;
    // The set is taken now, not when the dialog opened, so tracks that left the library meanwhile
    // are not passed on; false when none remain.
    QSet<QUuid> confirmed = pendingRemovals();
    if (confirmed.isEmpty() || !begin(QStringLiteral("remove")))
        return false;
    runReconcile(std::move(confirmed));
    return true;
}

bool MaintenanceController::organizeFiles()
{
    if (!begin(QStringLiteral("organize")))
        return false;
    runOrganize();
    return true;
}

bool MaintenanceController::fetchMissingArtwork()
{
    if (!begin(QStringLiteral("fetchMissing")))
        return false;
    runArtwork(false);
    return true;
}

bool MaintenanceController::refetchAllArtwork()
{
    if (!begin(QStringLiteral("refetchAll")))
        return false;
    runArtwork(true);
    return true;
}

void MaintenanceController::pruneDanglingPlaylistEntries()
{
    if (!m_library)
        return;
    m_library->pruneDanglingPlaylistEntries();
    setStatus(QStringLiteral("Removed dangling playlist entries."));
}

QCoro::Task<> MaintenanceController::runReconcile(std::optional<QSet<QUuid>> confirmed)
{
    // Everything used after the await is copied first, since the controller, library and m_control
    // may be gone or replaced by then; the local control stays valid after end() resets m_control.
    QPointer self(this);
    QPointer<Library> library = m_library;
    const RunControlPtr control = m_control;
    const bool apply = confirmed.has_value();
    setStatus({});
    std::optional<ReconcileReport> report;
    QString failure;
    try {
        QCoro::Task<ReconcileReport> scanning = apply
            ? library->scanAndReconcile(Library::ConfirmedRemovals(std::move(*confirmed)), control)
            : library->scanAndReconcile(control);
        report = co_await std::move(scanning);
    } catch (const std::exception &error) {
        failure = QStringLiteral("Scan failed: ") + errorText(error);
    }
    if (!self)
        co_return;
    // A library removed meanwhile ends the run with no status and no report.
    if (!library) {
        end();
        co_return;
    }
    // Cancellation wins over a result, so a cancelled scan's report is discarded and the old one
    // kept; a failure leaves no report, and its line stays.
    if (control->isCancelled()) {
        setStatus(QStringLiteral("Scan cancelled. Nothing was changed."));
    } else if (report) {
        setReport(std::move(report));
        setStatus(apply ? QStringLiteral("Reconcile complete.") : QStringLiteral("Scan complete."));
    } else {
        setStatus(failure, StatusKind::stays);
    }
    end();
}

QCoro::Task<> MaintenanceController::runOrganize()
{
    QPointer self(this);
    const RunControlPtr control = m_control;
    QString failure;
    try {
        QCoro::Task<> organizing = m_library->organizeFiles(control);
        co_await std::move(organizing);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // end() comes first, so isRunning is false when the status changes; a failure is checked
    // before cancellation, and the stopped message reads the local control, which end() does not
    // release.
    end();
    if (!failure.isEmpty()) {
        setStatus(failure, StatusKind::stays);
    } else if (control->isCancelled()) {
        setStatus(QStringLiteral("Organizing stopped after %1 of %2 tracks.")
                      .arg(control->done.load())
                      .arg(control->total.load()));
    } else {
        setStatus(QStringLiteral("Files organized."));
    }
}

QCoro::Task<> MaintenanceController::runArtwork(bool all)
{
    QPointer self(this);
    const RunControlPtr control = m_control;
    QCoro::Task<Library::MissingArtworkSummary> fetching =
        all ? m_library->refetchAllArtwork(control) : m_library->fetchMissingArtwork(control);
    const Library::MissingArtworkSummary summary = co_await std::move(fetching);
    if (!self)
        co_return;
    end();
    // Unreachable service and unsaved files stay on screen, the rest fade: refetching 40 of 50
    // gives "Re-fetched artwork for 40 of 50 tracks.", and a missing-artwork fetch with none
    // missing gives the last line.
    if (summary.serviceUnreachable) {
        setStatus(ServiceReach::musicBrainzUnreachableMessage(), StatusKind::stays);
    } else if (!summary.notSaved.isEmpty()) {
        setStatus(QStringLiteral("Found artwork for %1 of %2 tracks; %3 couldn’t be saved into their files, so they "
                                 "keep their old artwork. %4")
                      .arg(summary.fetchedCount)
                      .arg(summary.totalMissing)
                      .arg(summary.notSaved.size())
                      .arg(summary.firstNotSavedReason),
                  StatusKind::stays);
    } else if (summary.cancelled) {
        setStatus(QStringLiteral("Stopped after %1 of %2 tracks; found artwork for %3.")
                      .arg(control->done.load())
                      .arg(summary.totalMissing)
                      .arg(summary.fetchedCount));
    } else if (all) {
        setStatus(QStringLiteral("Re-fetched artwork for %1 of %2 tracks.")
                      .arg(summary.fetchedCount)
                      .arg(summary.totalMissing));
    } else if (summary.totalMissing != 0) {
        setStatus(QStringLiteral("Found artwork for %1 of %2 tracks.")
                      .arg(summary.fetchedCount)
                      .arg(summary.totalMissing));
    } else {
        setStatus(QStringLiteral("No tracks were missing artwork."));
    }
}

} // namespace zelto
