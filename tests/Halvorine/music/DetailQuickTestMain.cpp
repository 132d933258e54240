// Qt Quick tests of the album and track detail views, offscreen, over an
// onboarded application whose library holds two tracks of one album.
#include "QuickTestSetup.h"
#include "records/AlbumGroup.h"
#include "library/Library.h"
#include "shell/AppCoordinator.h"
#include "shell/WindowState.h"
#include "support/AudioFixtures.h"
#include "tags/TagReader.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

// What the QML tests reach: selecting the library's tracks and its album.
class DetailSupport : public QObject
{
    Q_OBJECT

public:
    // The library is borrowed, not owned; the setup below fills it with two tracks before this
    // object is handed to the QML tests.
    explicit DetailSupport(zelto::Library *library) : m_library(library) { }

    Q_INVOKABLE void selectTrack(zelto::WindowState *window, int index)
    {
        // The index must lie within the library's tracks; the setup adds two, so 0 and 1 are the
        // valid values, and at() asserts on any other.
        window->setSelectedTrack(m_library->tracks().at(index));
    }
    Q_INVOKABLE void selectAlbum(zelto::WindowState *window)
    {
        // The setup gives both tracks the same artist, album and year, and the test takes the
        // first group; constFirst needs at least one group, so this must not be called on an empty
        // library.
        const QList<zelto::AlbumGroup> groups = zelto::groupAlbums(m_library->tracks());
        window->setSelectedAlbum(groups.constFirst());
    }
    Q_INVOKABLE QString fileTitle(int index) const
    {
        // This reads the tags from the file on disk rather than the library's record, so a QML
        // test can compare the two; an empty string comes back when the file cannot be read.
        const auto tags = zelto::TagReader::read(m_library->tracks().at(index).url);
        return tags ? tags->title : QString();
    }

private:
    zelto::Library *m_library;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("detailSupport"), Start::onboardedApp,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             // Each run of the loop copies the fixture to "1.flac" or "2.flac"
                             // under the application's Music folder.
                             const QString music = quick.fixture->appData.path(QStringLiteral("Music"));
                             zelto::Library *library = quick.app->coordinator()->library();
                             for (int n = 1; n <= 2; ++n) {
                                 const QString path = zelto::test::copyFixture(QStringLiteral("tiny.flac"), music,
                                                                               QStringLiteral("%1.flac").arg(n));
                                 const QUrl url = QUrl::fromLocalFile(path);
                                 // The file's own tags are the starting point; value() throws
                                 // std::bad_optional_access if the copy cannot be read. The fields
                                 // set next change only this in-memory metadata, from which the
                                 // track record is built with a fresh id.
                                 zelto::TrackMetadata metadata = zelto::TagReader::read(url).value();
                                 metadata.title = QStringLiteral("Song %1").arg(n);
                                 metadata.artist = QStringLiteral("Artist");
                                 metadata.album = QStringLiteral("Album");
                                 metadata.year = 1999;
                                 metadata.trackNumber = n;
                                 library->addTrack(zelto::Track::fromMetadata(metadata, QUuid::createUuid(), url, 0));
                             }
                             return std::make_unique<DetailSupport>(library);
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(detail, Setup)

#include "DetailQuickTestMain.moc"
