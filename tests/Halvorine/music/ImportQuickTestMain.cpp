// Qt Quick tests of the folder import's review sheet, offscreen, over a real
// library in a temporary folder and scans the test can hold.
#include "music/FolderImportController.h"
#include "QuickTestSetup.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "support/AudioFixtures.h"
#include "support/TempAppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

class ImportSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(zelto::Library *library READ library CONSTANT)

public:
    ImportSupport()
    {
        QDir().mkpath(m_appData.path("Music"));
        m_library = std::make_unique<zelto::Library>(QUrl::fromLocalFile(m_appData.path("Music")));
    }
    ~ImportSupport() override
    {
        m_gate->release(1000);
        m_placeGate->release(1000);
    }

    [[nodiscard]] zelto::Library *library() const { return m_library.get(); }

    // A new folder holding `count` tagged files of one album.
    Q_INVOKABLE QUrl makeFolder(int count)
    {
        const QString folder = m_appData.path(QStringLiteral("Incoming%1").arg(++m_folders));
        for (int i = 1; i <= count; ++i) {
            zelto::test::writeTaggedFile(folder, QStringLiteral("song%1.flac").arg(i),
                                         zelto::test::Tags(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist"),
                                                           QStringLiteral("Album %1").arg(m_folders), i));
        }
        return QUrl::fromLocalFile(folder);
    }
    // A new folder holding `count` files named as audio that hold none.
    Q_INVOKABLE QUrl makeBrokenFolder(int count)
    {
        const QString folder = m_appData.path(QStringLiteral("Broken%1").arg(++m_folders));
        QDir().mkpath(folder);
        for (int i = 1; i <= count; ++i)
            (void)zelto::test::writeFileBytes(QDir(folder).filePath(QStringLiteral("broken%1.flac").arg(i)), "not audio");
        return QUrl::fromLocalFile(folder);
    }
    // The controller's scans read the folder at once, as the application's do.
    Q_INVOKABLE void scanFreely(QObject *controller)
    {
        qobject_cast<zelto::FolderImportController *>(controller)->setFolderScan({});
    }
    // The controller's scans wait for releaseScan() before they read the folder.
    Q_INVOKABLE void holdScans(QObject *controller)
    {
        auto *importer = qobject_cast<zelto::FolderImportController *>(controller);
        std::shared_ptr<QSemaphore> gate = m_gate;
        importer->setFolderScan([gate](const QUrl &folder) {
            gate->acquire();
            return zelto::Library::scanFolder(folder);
        });
    }
    Q_INVOKABLE void releaseScan() { m_gate->release(); }
    // The controller's commits wait for releasePlace() before each file.
    Q_INVOKABLE void holdPlacing(QObject *controller)
    {
        auto *importer = qobject_cast<zelto::FolderImportController *>(controller);
        std::shared_ptr<QSemaphore> gate = m_placeGate;
        importer->setBeforePlacing([gate] { gate->acquire(); });
    }
    Q_INVOKABLE void releasePlace() { m_placeGate->release(); }
    Q_INVOKABLE void stopHoldingPlacing(QObject *controller)
    {
        qobject_cast<zelto::FolderImportController *>(controller)->setBeforePlacing({});
    }
    Q_INVOKABLE int trackCount() const { return int(m_library->tracks().size()); }
    // Where the first file of the newest folder goes in the library.
    Q_INVOKABLE QString firstDestination() const
    {
        return QStringLiteral("Artist/Album %1/01 Song 1.flac").arg(m_folders);
    }
    // Puts a file of another track below the library root.
    Q_INVOKABLE void occupy(const QString &relative)
    {
        QDir(m_appData.path("Music")).mkpath(QFileInfo(relative).path());
        QFile file(QDir(m_appData.path("Music")).filePath(relative));
        if (file.open(QIODevice::WriteOnly))
            file.write("another track's file");
    }

private:
    zelto::test::TempSettings m_settings;
    zelto::test::TempAppData m_appData;
    std::unique_ptr<zelto::Library> m_library;
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_placeGate = std::make_shared<QSemaphore>();
    int m_folders = 0;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("importSupport"), Start::lookOnly,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             Q_UNUSED(quick);
                             return std::make_unique<ImportSupport>();
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(import, Setup)

#include "ImportQuickTestMain.moc"
