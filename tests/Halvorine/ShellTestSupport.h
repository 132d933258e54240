/*
 * Gives a test an application with isolated settings and fake disc and volume layers it can drive.
 * Members are built in declaration order, so settings are redirected first. makeApp hands each
 * fake source a shared pointer to the fixture's own feed, so events a test pushes there reach the
 * monitors, and file-manager requests are only recorded. The fixture must outlive the application,
 * whose callback holds it.
 */
#pragma once

#include "ZeltoApp.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"
#include "support/FakeDiskEventSource.h"
#include "support/FakeVolumeEventSource.h"
#include "support/TempAppData.h"

#include <QSettings>
#include <QTemporaryDir>

namespace zelto::test {

// Settings in a temporary folder, empty at the start.
class TempSettings
{
public:
    TempSettings()
    {
        // Every later user-scope native settings object in the process reads and writes under this
        // folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings(QStringLiteral("Zelto"), QStringLiteral("Halvorine")).clear();
    }
    [[nodiscard]] QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The application over fake disc and volume layers, with its own settings
// and store folders.
struct ShellFixture
{
    TempSettings settings;
    TempAppData appData;
    std::shared_ptr<FakeDiskEventSource::Feed> discs = std::make_shared<FakeDiskEventSource::Feed>();
    std::shared_ptr<FakeVolumeEventSource::Feed> volumes = std::make_shared<FakeVolumeEventSource::Feed>();
    QStringList shownInFileManager;

    [[nodiscard]] std::unique_ptr<ZeltoApp> makeApp()
    {
        ZeltoApp::Parts parts;
        parts.discMonitor = std::make_unique<DiscMonitor>(std::make_unique<FakeDiskEventSource>(discs));
        parts.volumeMonitor = std::make_unique<VolumeMonitor>(std::make_unique<FakeVolumeEventSource>(volumes));
        parts.showInFileManager = [this](const QString &path) { shownInFileManager.append(path); };
        return std::make_unique<ZeltoApp>(std::move(parts));
    }
};

} // namespace zelto::test
