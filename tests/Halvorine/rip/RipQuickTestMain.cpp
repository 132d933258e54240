// Qt Quick tests of the rip screen, offscreen, over the real controller: a
// cue/bin image as "sr9", the loopback MusicBrainz and Cover Art Archive, a
// library in a temporary folder and a recording eject tool.
#include "rip/CDRipControllerFixture.h"
#include "QuickTestSetup.h"

#include <QDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// Links the statically built QML modules into the test binary so the Quick test engine can resolve
// their imports.
Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

using namespace zelto::test;

namespace {

// The only drive name the resolver maps to the generated cue image; every other name gets a cue
// path that does not exist.
const QString kDisc = QStringLiteral("sr9");

// What the QML tests reach: the controller and library the screen works
// with, the services' replies, the held and failing tracks, the ejects.
class RipSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(zelto::CDRipController *controller READ controller CONSTANT)
    Q_PROPERTY(zelto::Library *library READ library CONSTANT)
    Q_PROPERTY(QStringList ejects MEMBER m_ejects NOTIFY ejectsChanged)
    Q_PROPERTY(QVariantList rippedIndices READ rippedIndices)

public:
    RipSupport()
    {
        // All three services point at the one loopback server, with cover art and iTunes under
        // their own sub-paths. They are set in the constructor, before the controller exists.
        const QByteArray base = m_server.baseUrl().toString().toUtf8();
        qputenv("ZELTO_MUSICBRAINZ_BASE", base);
        qputenv("ZELTO_COVERART_BASE", base + "/caa");
        qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
        // The shared client keeps the fake clock and sleeper only while this object lives; the
        // destructor hands it empty ones again, because m_timing dies with this object.
        zelto::MetadataHTTPClient::shared().setTiming(m_timing.clock(), m_timing.sleeper());

        // Three pattern tracks of the same length, each with its own seed.
        CueBinWriter writer;
        for (int seed : {3, 4, 5})
            writer.addTrack(CueBinWriter::patternAudio(30, seed));
        m_image = writer.write(m_images.path(), QStringLiteral("disc"));
        // The table read back from the written image supplies the disc ID in discPath, so it must
        // come before serveEditions.
        m_toc = zelto::MusicBrainzDiscLookup::readTOCFromImage(m_image.cuePath);
        // The default reply is one official edition, served at once.
        serveEditions(1, 0);

        const QString cue = m_image.cuePath;
        auto resolve = [cue](const QString &name) {
            return name == kDisc ? cue : QStringLiteral("/nonexistent/none.cue");
        };
        // The first service reads the table through the resolver. The second ignores the strategy
        // kind and builds a fresh sector source and IOKit strategy on each call, wrapped in a
        // GatedStrategy over the shared m_gate, so holdRip, failTrackOnce and rippedIndices reach
        // every rip the controller starts.
        zelto::CDRipController::Services services{
            [resolve](const QString &name) { return zelto::MusicBrainzDiscLookup::readTOCFromImage(resolve(name)); },
            [this, resolve](zelto::RipStrategyKind) -> std::shared_ptr<const zelto::DiscRipStrategy> {
                auto source = std::make_shared<zelto::CdioSectorSource>(resolve);
                // Progress from the inner strategy is dropped here.
                auto inner = std::make_shared<zelto::IOKitRipStrategy>(source, [](double) {});
                return std::make_shared<GatedStrategy>(inner, m_gate);
            },
        };
        m_library = std::make_unique<Library>(QUrl::fromLocalFile(m_appData.path(QStringLiteral("Music"))));
        m_controller = std::make_unique<CDRipController>(std::move(services));
        // Replaces the process-wide ejector: each call is recorded as "program arguments" without
        // running anything, reports success, and notifies QML through ejectsChanged.
        zelto::setDiscEjector(zelto::DiscEjector(QStringLiteral("eject"),
                                                 [this](const QString &program, const QStringList &arguments) {
                                                     m_ejects.append(program + QLatin1Char(' ') + arguments.join(' '));
                                                     Q_EMIT ejectsChanged();
                                                     return true;
                                                 }));
    }

    ~RipSupport() override
    {
        // The controller is destroyed before the library is flushed, and the shared client's
        // timing is cleared last.
        m_controller.reset();
        m_library->flush();
        zelto::MetadataHTTPClient::shared().setTiming({}, {});
    }

    [[nodiscard]] CDRipController *controller() const { return m_controller.get(); }
    [[nodiscard]] Library *library() const { return m_library.get(); }

    // One or two editions of the disc ("Official" one second), the reply
    // held back delayMs.
    Q_INVOKABLE void serveEditions(int count, int delayMs)
    {
        std::vector<ReleaseSpec> releases;
        // With a count of 2 the promo edition goes first, so the official one is second; any count
        // below 2 serves only the official edition.
        if (count >= 2)
            releases.push_back({"promo", "Alpha", "Promotion", "", {"One", "Two", "Three"}});
        releases.push_back({"official", "Alpha", "Official", "", {"One", "Two", "Three"}});
        m_server.setReply(discPath(),
                          Reply::json(discReply(m_toc.discID, releases)).after(std::chrono::milliseconds(delayMs)));
    }
    // Replaces the edition reply on the same path with a bare status until serveEditions is called
    // again.
    Q_INVOKABLE void serveStatus(int status) { m_server.setReply(discPath(), Reply::withStatus(status)); }

    // A fresh library holding the listed tracks at these indices, and no
    // ripped files left from an earlier test.
    Q_INVOKABLE void resetLibrary(const QVariantList &heldIndices)
    {
        // The controller is reset before the library folder is emptied and its tracks are
        // replaced.
        m_controller->reset();
        // Empties the library folder but keeps the marker that makes it the library's.
        const QDir root(m_library->rootURL().toLocalFile());
        for (const QFileInfo &entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.fileName() == Library::rootMarkerName)
                continue;
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        // QStringList::value gives an empty title for an index outside 0..2 rather than failing.
        const QStringList titles{"One", "Two", "Three"};
        QList<Track> tracks;
        for (const QVariant &index : heldIndices) {
            Track track;
            track.id = QUuid::createUuid();
            track.title = titles.value(index.toInt());
            // The held tracks point under "elsewhere" in the app data, outside the library folder,
            // and no file is written for them.
            track.url = QUrl::fromLocalFile(m_appData.path("elsewhere/" + track.title + ".flac"));
            track.artist = QStringLiteral("The Band");
            track.album = QStringLiteral("Alpha");
            tracks.append(track);
        }
        m_library->setTracks(tracks);
        // The rip records and the gate are reset under the gate's mutex, and the gate is left open
        // for the next test.
        QMutexLocker lock(&m_gate->mutex);
        m_gate->ripped.clear();
        m_gate->failuresLeft.clear();
        m_gate->open = true;
    }
    // holdRip(true) closes the gate; resetLibrary opens it again.
    Q_INVOKABLE void holdRip(bool hold) { m_gate->open = !hold; }
    Q_INVOKABLE void failTrackOnce(int index)
    {
        QMutexLocker lock(&m_gate->mutex);
        // Sets the count to one rather than adding to it, so repeated calls still give one failure
        // for that index.
        m_gate->failuresLeft[index] = 1;
    }
    // The indices are copied under the gate's lock; the property has no notify signal, so QML
    // reads it afresh each time.
    [[nodiscard]] QVariantList rippedIndices() const
    {
        QMutexLocker lock(&m_gate->mutex);
        QVariantList indices;
        for (const qint64 index : m_gate->ripped)
            indices.append(index);
        return indices;
    }

Q_SIGNALS:
    void ejectsChanged();

private:
    // serveEditions and serveStatus both reply on this path, so each replaces the other.
    [[nodiscard]] QString discPath() const { return QStringLiteral("/ws/2/discid/") + m_toc.discID; }

    zelto::test::FakeTiming m_timing;
    zelto::test::LoopbackHttpServer m_server;
    zelto::test::TempAppData m_appData;
    QTemporaryDir m_images;
    CueBinWriter::Image m_image;
    DiscTOC m_toc;
    // Shared with every GatedStrategy the services create.
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::unique_ptr<Library> m_library;
    std::unique_ptr<CDRipController> m_controller;
    QStringList m_ejects;
};

// Offers RipSupport to the QML tests as "ripSupport", starting in look-only mode; the factory
// ignores the app it is given.
class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("ripSupport"), Start::lookOnly,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             Q_UNUSED(quick);
                             return std::make_unique<RipSupport>();
                         })
    {
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ripscreens, Setup)

#include "RipQuickTestMain.moc"
