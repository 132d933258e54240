#pragma once

#include "platform/DiskEventSource.h"
#include "rip/DiscInfo.h"

#include <QList>
#include <QObject>

#include <memory>

namespace zelto {

// The audio CDs in the machine's drives, in order of arrival, for the
// sidebar's "CD Rip" rows. Lives on the GUI thread; the list changes only
// there.
class DiscMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<zelto::DiscInfo> insertedDiscs READ insertedDiscs NOTIFY insertedDiscsChanged)

public:
    // udev, when no layer is given.
    explicit DiscMonitor(QObject *parent = nullptr);
    explicit DiscMonitor(std::unique_ptr<DiskEventSource> events, QObject *parent = nullptr);
    ~DiscMonitor() override;

    // Follows disks; the discs already present arrive as if just inserted.
    // Does nothing when started; stays silently stopped when the service is
    // unavailable.
    Q_INVOKABLE void start();
    // Stops following disks; the list keeps its entries.
    Q_INVOKABLE void stop();

    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] const QList<DiscInfo> &insertedDiscs() const { return m_insertedDiscs; }

Q_SIGNALS:
    void insertedDiscsChanged();

private:
    void diskAppeared(const QString &bsdName);
    void diskDisappeared(const QString &bsdName);

    std::unique_ptr<DiskEventSource> m_events;
    bool m_started = false;
    QList<DiscInfo> m_insertedDiscs;
};

} // namespace zelto
