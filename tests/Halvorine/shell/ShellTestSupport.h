#pragma once

#include "shell/AppCoordinator.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/IconImageProvider.h"
#include "shell/ZeltoApp.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"
#include "support/FakeDiskEventSource.h"
#include "support/FakeVolumeEventSource.h"
#include "support/TempAppData.h"

#include <QDir>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace zelto::test {

// Settings in a temporary folder, empty at the start.
class TempSettings
{
public:
    TempSettings()
    {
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

    // With `ahead`, the application opens the library when that read ends.
    [[nodiscard]] std::unique_ptr<ZeltoApp> makeApp(AppCoordinator::StoresAhead ahead = {})
    {
        ZeltoApp::Parts parts;
        parts.storesAhead = std::move(ahead);
        parts.discMonitor = std::make_unique<DiscMonitor>(std::make_unique<FakeDiskEventSource>(discs));
        parts.volumeMonitor = std::make_unique<VolumeMonitor>(std::make_unique<FakeVolumeEventSource>(volumes));
        parts.showInFileManager = [this](const QString &path) { shownInFileManager.append(path); };
        return std::make_unique<ZeltoApp>(std::move(parts));
    }
    // The same, onboarded with its library root at <appData>/Music (made).
    [[nodiscard]] std::unique_ptr<ZeltoApp> makeOnboardedApp()
    {
        std::unique_ptr<ZeltoApp> app = makeApp();
        QDir().mkpath(appData.path(QStringLiteral("Music")));
        app->coordinator()->completeOnboarding(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))), false);
        return app;
    }
};

// The application of a Qt Quick test runner: made before the engine and
// handed out as the instance, dropped after the last test.
struct QuickTestApp
{
    std::unique_ptr<ShellFixture> fixture;
    std::unique_ptr<ZeltoApp> app;

    void start(bool onboarded = false)
    {
        QStandardPaths::setTestModeEnabled(true);
        setUpLook();
        fixture = std::make_unique<ShellFixture>();
        app = onboarded ? fixture->makeOnboardedApp() : fixture->makeApp();
        ZeltoApp::setInstance(app.get());
    }
    // The modules' qmldir files sit at the root of the resources.
    static void prepare(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImageProvider(QStringLiteral("icon"), new IconImageProvider);
        addArtworkImageProvider(engine);
    }
    void stop()
    {
        app.reset();
        fixture.reset();
    }
};

} // namespace zelto::test
