// Qt Quick tests of covers as a person sees them: the views over the real
// "image://artwork" provider, the application's library and FLAC files with
// and without an embedded picture, offscreen.
#include "QuickTestSetup.h"
#include "library/Library.h"
#include "shell/AppCoordinator.h"
#include "support/AudioFixtures.h"
#include "tags/ArtworkCache.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

// What the QML tests reach: tracks whose files hold a cover of one colour,
// or none, added as a scan adds them (no picture bytes kept in memory).
class CoverSupport : public QObject
{
    Q_OBJECT

public:
    CoverSupport(zelto::Library *library, QString folder) : m_library(library), m_folder(std::move(folder)) { }

    // The new track's id, upper case, as the views' addresses write it.
    Q_INVOKABLE QString addTrack(const QString &coverColour)
    {
        const QUuid id = QUuid::createUuid();
        const QString path = zelto::test::copyFixture(QStringLiteral("tiny.flac"), m_folder,
                                                      id.toString(QUuid::WithoutBraces) + QStringLiteral(".flac"));
        const QUrl url = QUrl::fromLocalFile(path);
        if (!coverColour.isEmpty())
            zelto::TagWriter::writeArtwork(picture(coverColour), QStringLiteral("image/png"), url);
        zelto::TrackMetadata metadata = zelto::TagReader::read(url, zelto::TagReader::Picture::skip).value();
        metadata.title = QStringLiteral("Song");
        metadata.album = QStringLiteral("Album ") + coverColour;
        m_library->addTrack(zelto::Track::fromMetadata(metadata, id, url, 0));
        return id.toString(QUuid::WithoutBraces).toUpper();
    }
    // A new cover in the track's file, told to the cache as a tag write does.
    Q_INVOKABLE void replaceCover(const QString &trackID, const QString &coverColour)
    {
        const zelto::Track *track = m_library->findTrack(QUuid(trackID));
        const QByteArray bytes = picture(coverColour);
        zelto::TagWriter::writeArtwork(bytes, QStringLiteral("image/png"), track->url);
        m_library->artworkCache().setArtwork(bytes, track->id);
    }

private:
    // Wider than high, so a fitted cover keeps its proportions.
    static QByteArray picture(const QString &colour)
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(QColor(colour));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    zelto::Library *m_library;
    QString m_folder;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("covers"), Start::onboardedApp,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<CoverSupport>(
                                 quick.app->coordinator()->library(),
                                 quick.fixture->appData.path(QStringLiteral("Music")));
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(covers, Setup)

#include "CoversQuickTestMain.moc"
