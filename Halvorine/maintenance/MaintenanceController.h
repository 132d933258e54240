#pragma once

#include "records/ReconcileReport.h"
#include "records/RunControl.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zelto {

class Library;

// The maintenance screen's state and actions, one per application: every
// window showing the screen sees the same run, so a second window or a
// return to the screen can never start a second one. The last report and
// the status line go when the last view showing them leaves. GUI thread.
class MaintenanceController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the maintenance controller")
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    // Which action runs: "scan", "remove", "organize", "fetchMissing", "refetchAll"; empty when none.
    Q_PROPERTY(QString runningAction READ runningAction NOTIFY isRunningChanged)
    // "12 of 1,320 tracks"; empty while the whole is not known.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // From 0 to 1; negative while the whole is not known.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool isCancelling READ isCancelling NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // How long the status line of a success stays, in milliseconds; an error's stays until the next run.
    Q_PROPERTY(int statusTimeout READ statusTimeout WRITE setStatusTimeout NOTIFY statusTimeoutChanged)
    Q_PROPERTY(bool hasLibrary READ hasLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY headerChanged)
    Q_PROPERTY(qint64 trackCount READ trackCount NOTIFY headerChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(int reportGeneration READ reportGeneration NOTIFY reportChanged)
    Q_PROPERTY(bool inSync READ inSync NOTIFY reportChanged)
    Q_PROPERTY(QVariantList reportLines READ reportLines NOTIFY reportChanged)
    Q_PROPERTY(bool removalsApplied READ removalsApplied NOTIFY reportChanged)
    Q_PROPERTY(qint64 pendingRemovalCount READ pendingRemovalCount NOTIFY reportChanged)
    Q_PROPERTY(QString referencedWarning READ referencedWarning NOTIFY reportChanged)
    Q_PROPERTY(QString removeButtonText READ removeButtonText NOTIFY reportChanged)
    Q_PROPERTY(QString removeConfirmTitle READ removeConfirmTitle NOTIFY reportChanged)
    Q_PROPERTY(QString removeConfirmMessage READ removeConfirmMessage NOTIFY reportChanged)
    Q_PROPERTY(QString refetchAllConfirmTitle READ refetchAllConfirmTitle NOTIFY headerChanged)

public:
    explicit MaintenanceController(QObject *parent = nullptr);
    ~MaintenanceController() override;

    // The library the actions work on; none until the person is onboarded.
    void setLibrary(Library *library);
    [[nodiscard]] Library *library() const { return m_library; }
    [[nodiscard]] bool hasLibrary() const { return m_library != nullptr; }

    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    [[nodiscard]] const QString &runningAction() const { return m_runningAction; }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] double progress() const;
    [[nodiscard]] bool isCancelling() const { return m_control && m_control->isCancelled(); }
    [[nodiscard]] const QString &status() const { return m_status; }
    [[nodiscard]] int statusTimeout() const { return m_statusTimer.interval(); }
    void setStatusTimeout(int milliseconds);
    [[nodiscard]] const std::optional<ReconcileReport> &report() const { return m_report; }

    [[nodiscard]] qint64 trackCount() const;
    [[nodiscard]] QString headerText() const;
    [[nodiscard]] bool hasReport() const { return m_report.has_value(); }
    [[nodiscard]] int reportGeneration() const { return m_reportGeneration; }
    // Nothing changed and nothing was passed over.
    [[nodiscard]] bool inSync() const;
    // The report's lines, each {text, symbol, kind}; kind "count" or "warning".
    [[nodiscard]] QVariantList reportLines() const;
    [[nodiscard]] bool removalsApplied() const { return m_report && m_report->removalsApplied; }
    // Candidates of the shown report still in the library: what a removal takes.
    [[nodiscard]] QSet<QUuid> pendingRemovals() const;
    [[nodiscard]] qint64 pendingRemovalCount() const { return pendingRemovals().size(); }
    [[nodiscard]] QString referencedWarning() const;
    [[nodiscard]] QString removeButtonText() const;
    [[nodiscard]] QString removeConfirmTitle() const;
    [[nodiscard]] QString removeConfirmMessage() const;
    [[nodiscard]] QString refetchAllConfirmTitle() const;

    // A view showing the screen came and went.
    Q_INVOKABLE void viewShown();
    Q_INVOKABLE void viewHidden();

    // Each starts its run and returns true, or returns false and does
    // nothing while a run is going on or there is no library.
    Q_INVOKABLE bool scan();
    // Removes the pending candidates of the report with this generation,
    // the one the person confirmed; refused when another report replaced it.
    Q_INVOKABLE bool removeMissing(int reportGeneration);
    Q_INVOKABLE bool organizeFiles();
    Q_INVOKABLE bool fetchMissingArtwork();
    Q_INVOKABLE bool refetchAllArtwork();
    // Synchronous; never touches isRunning.
    Q_INVOKABLE void pruneDanglingPlaylistEntries();
    // Asks the running action to stop: organising and artwork stop after the
    // track in hand (keeping what was done), a scan changes nothing.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void isRunningChanged();
    void statusChanged();
    void statusTimeoutChanged();
    void libraryChanged();
    void headerChanged();
    void reportChanged();
    // A run started by one of the actions has ended.
    void runFinished();
    void progressChanged();

private:
    // Pending candidates that a playlist lists.
    [[nodiscard]] qsizetype pendingReferencedCount() const;
    bool begin(const QString &action);
    void end();
    void pollProgress();
    // A success fades after the timeout; an error stays until the next run starts.
    enum class StatusKind { fades, stays };
    void setStatus(const QString &status, StatusKind kind = StatusKind::fades);
    void setReport(std::optional<ReconcileReport> report);
    QCoro::Task<> runReconcile(std::optional<QSet<QUuid>> confirmed);
    QCoro::Task<> runOrganize();
    QCoro::Task<> runArtwork(bool all);

    QPointer<Library> m_library;
    QMetaObject::Connection m_tracksConnection;
    bool m_isRunning = false;
    QString m_runningAction;
    RunControlPtr m_control;
    QTimer m_progressTimer;
    qint64 m_shownDone = -1;
    qint64 m_shownTotal = -1;
    QString m_status;
    bool m_statusStays = false;
    QTimer m_statusTimer;
    std::optional<ReconcileReport> m_report;
    int m_reportGeneration = 0;
    int m_views = 0;
};

} // namespace zelto
