#pragma once

#include "devices/SyncItemModel.h"
#include "sync/DeviceProfile.h"
#include "sync/DeviceSync.h"
#include "sync/SyncDiff.h"
#include "sync/SyncEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zelto {

class Library;

// Where the device sync controller stands; the payload fields belong to
// the kind named beside them.
struct SyncControllerState
{
    enum class Kind { idle, computingDiff, ready, syncing, finished, failed };

    Kind kind = Kind::idle;
    SyncDiff diff;                   // ready
    SyncEngine::Progress progress;   // syncing (the items are the controller's model)
    qint64 added = 0;                // finished, failed: what was done (before the failure)
    qint64 removed = 0;              // finished, failed
    QStringList skipped;             // finished, failed: one text per item the device refused
    QString message;                 // failed
};

// Starts the diff and the sync of one device at a time for one main window
// (the library's device sync does the work) and shows what they report.
// GUI thread. A diff is kept only for the device asked for last; a sync
// runs only for the very profile value its diff was computed for. Progress
// of the copies reaches the window at most 30 times a second, as a done
// count on the item model.
class DeviceSyncController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each main window owns one")
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(qint64 finishedAdded READ finishedAdded NOTIFY stateChanged)
    Q_PROPERTY(qint64 finishedRemoved READ finishedRemoved NOTIFY stateChanged)
    Q_PROPERTY(QStringList finishedSkipped READ finishedSkipped NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap diffSummary READ diffSummary NOTIFY stateChanged)
    Q_PROPERTY(qint64 progressTotal READ progressTotal NOTIFY progressChanged)
    Q_PROPERTY(qint64 progressCompleted READ progressCompleted NOTIFY progressChanged)
    Q_PROPERTY(QString currentItem READ currentItem NOTIFY progressChanged)
    Q_PROPERTY(QVariant syncProgress READ syncProgressVariant NOTIFY progressChanged)
    Q_PROPERTY(QString currentProfileID READ currentProfileIDText NOTIFY currentProfileIDChanged)
    Q_PROPERTY(zelto::SyncItemModel *items READ items CONSTANT)

public:
    // Capitalised for QML; in the order of SyncControllerState::Kind.
    enum class StateKind { Idle, ComputingDiff, Ready, Syncing, Finished, Failed };
    Q_ENUM(StateKind)

    // The shared engine, or another one (tests).
    explicit DeviceSyncController(QObject *parent = nullptr);
    explicit DeviceSyncController(SyncEngine &engine, QObject *parent = nullptr);
    ~DeviceSyncController() override;

    [[nodiscard]] const SyncControllerState &state() const { return m_state; }
    [[nodiscard]] StateKind stateKind() const { return StateKind(m_state.kind); }
    [[nodiscard]] const std::optional<QUuid> &currentProfileID() const { return m_currentProfileID; }
    [[nodiscard]] const std::optional<QUuid> &lastProfileID() const { return m_lastProfileID; }
    // The profile value the ready diff belongs to.
    [[nodiscard]] const std::optional<DeviceProfile> &diffProfile() const { return m_diffProfile; }
    // completed / max(total, 1) while syncing; absent otherwise.
    [[nodiscard]] std::optional<double> syncProgress() const;
    [[nodiscard]] SyncItemModel *items() { return &m_items; }

    [[nodiscard]] QString failureMessage() const { return m_state.message; }
    [[nodiscard]] qint64 finishedAdded() const { return m_state.added; }
    [[nodiscard]] qint64 finishedRemoved() const { return m_state.removed; }
    [[nodiscard]] QStringList finishedSkipped() const { return m_state.skipped; }
    [[nodiscard]] QVariantMap diffSummary() const;
    [[nodiscard]] qint64 progressTotal() const { return m_state.progress.total; }
    [[nodiscard]] qint64 progressCompleted() const { return m_state.progress.completed; }
    [[nodiscard]] QString currentItem() const { return m_state.progress.currentItem; }
    [[nodiscard]] QVariant syncProgressVariant() const;
    [[nodiscard]] QString currentProfileIDText() const;

    // Ignored while a diff is computing or a sync runs.
    QCoro::Task<> computeDiff(DeviceProfile profile, Library *library);
    // Only from ready. When the profile is no longer the value the diff was
    // computed for (edited meanwhile), computes a new diff instead.
    QCoro::Task<> sync(DeviceProfile profile, Library *library);
    // To idle; a running diff or sync goes on, and its result is dropped
    // (a sync's end still writes finished or failed).
    Q_INVOKABLE void reset();

    // How often progress reaches the window at most.
    static constexpr int kProgressIntervalMs = 33;

Q_SIGNALS:
    void stateChanged();
    void progressChanged();
    void currentProfileIDChanged();

private:
    struct ProgressRelay;

    // The message of the sync's error, or nothing when it succeeded.
    static QCoro::Task<std::optional<QString>> errorOf(QCoro::Task<SyncEngine::Outcome> sync);
    void setKind(SyncControllerState::Kind kind);
    void setCurrentProfileID(std::optional<QUuid> id);
    void setProgress(SyncEngine::Progress progress);
    void applyRelayed();
    // A report made on this thread (a step between the sync's parts): shown
    // at once, after the copies' reports before it.
    void applyStep(const ProgressRelay *relay, const SyncEngine::Progress &progress);
    void fail(const QString &message, const SyncEngine::Outcome &done = {});

    SyncEngine &m_engine;
    SyncControllerState m_state;
    std::optional<QUuid> m_currentProfileID;
    std::optional<QUuid> m_lastProfileID;
    std::optional<DeviceProfile> m_diffProfile;
    QList<SyncItem> m_diffItems;   // the lines of the ready diff
    SyncItemModel m_items;
    std::shared_ptr<ProgressRelay> m_relay;
    QTimer m_progressTimer;
};

} // namespace zelto
