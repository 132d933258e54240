// Qt Quick tests of the maintenance screen, offscreen, over a library of
// real files in a temporary folder.
#include "shell/AppCoordinator.h"
#include "QuickTestSetup.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "metadata/MetadataHTTPClient.h"
#include "support/FakeTiming.h"
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

// What the QML tests reach besides the application: the files of the library.
class TestSupport : public QObject
{
    Q_OBJECT

public:
    TestSupport(zelto::test::ShellFixture *fixture, zelto::ZeltoApp *app) : m_fixture(fixture), m_app(app) { }

    // A fresh library root holding `count` tagged files; the library opens there.
    Q_INVOKABLE void prepareLibrary(int count)
    {
        const QString root = m_fixture->appData.path(QStringLiteral("Music%1").arg(++m_libraries));
        QDir().mkpath(root);
        m_files.clear();
        for (int i = 0; i < count; ++i) {
            m_files.append(zelto::test::writeTaggedFile(
                root, QStringLiteral("Artist/Album/%1.flac").arg(i),
                {QStringLiteral("Track %1").arg(i), QStringLiteral("Artist"), QStringLiteral("Album"), i + 1}));
        }
        m_app->coordinator()->completeOnboarding(QUrl::fromLocalFile(root), false);
    }
    Q_INVOKABLE void removeFile(int index) { QFile::remove(m_files.value(index)); }
    // Every service on a port nothing listens on: each request is refused.
    Q_INVOKABLE void useClosedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        useServices(closed);
    }
    // Every service answers "nothing found", each answer after `milliseconds`.
    Q_INVOKABLE void useSlowServices(int milliseconds)
    {
        m_server = std::make_unique<zelto::test::LoopbackHttpServer>();
        m_server->setHandler([milliseconds](const zelto::test::LoopbackHttpServer::Request &) {
            return zelto::test::LoopbackHttpServer::Reply::json(R"({"releases":[],"results":[]})")
                .after(std::chrono::milliseconds(milliseconds));
        });
        useServices(m_server->baseUrl());
    }
    Q_INVOKABLE int trackCount() const
    {
        const zelto::Library *library = m_app->coordinator()->library();
        return library ? int(library->tracks().size()) : -1;
    }

private:
    void useServices(const QUrl &base)
    {
        const QByteArray address = base.toString().toUtf8();
        qputenv("ZELTO_MUSICBRAINZ_BASE", address);
        qputenv("ZELTO_COVERART_BASE", address + "/caa");
        qputenv("ZELTO_ITUNES_BASE", address + "/itunes");
        // Retry waits and the request spacing pass at once.
        zelto::MetadataHTTPClient::shared().setTiming(m_timing.clock(), m_timing.sleeper());
    }

    zelto::test::FakeTiming m_timing;
    std::unique_ptr<zelto::test::LoopbackHttpServer> m_server;
    zelto::test::ShellFixture *m_fixture;
    zelto::ZeltoApp *m_app;
    QStringList m_files;
    int m_libraries = 0;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("testSupport"), Start::app,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<TestSupport>(quick.fixture.get(), quick.app.get());
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(maintenance, Setup)

#include "MaintenanceQuickTestMain.moc"
