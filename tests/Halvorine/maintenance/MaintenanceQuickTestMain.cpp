// Qt Quick tests of the maintenance screen, offscreen, over a library of
// real files in a temporary folder.
#include "shell/AppCoordinator.h"
#include "QuickTestSetup.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    Q_INVOKABLE int trackCount() const
    {
        const zelto::Library *library = m_app->coordinator()->library();
        return library ? int(library->tracks().size()) : -1;
    }

private:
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
