/*
 * Builds the fixture that drives CDRipController end to end over real rip code. SetUp writes the
 * two images and reads each one's table of contents, then registers the disc-ID and cover replies
 * on the loopback server under paths taken from those tables. The controller's services resolve a
 * drive name through the devices map at each call, so a test can swap the image behind a name
 * mid-rip. Every strategy they make wraps an IOKitRipStrategy over a CdioSectorSource in a
 * GatedStrategy that shares the fixture's one Gate. TearDown destroys the controller before
 * flushing the library.
 */
#pragma once

// The rip controller over two cue/bin images ("sr9", "sr8"), the loopback
// MusicBrainz and Cover Art Archive, and a strategy a test can hold or fail.
#include "rip/CDRipController.h"
#include "rip/DiscEject.h"

#include "library/Library.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/SectorSource.h"
#include "rip/DiscMonitor.h"
#include "rip/DiscRipStrategy.h"
#include "rip/IOKitRipStrategy.h"
#include "tags/TagReader.h"

#include "metadata/MetadataServiceTest.h"
#include "support/AwaitTask.h"
#include "support/CueBinWriter.h"
#include "support/FakeDiskEventSource.h"
#include "support/TempAppData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <map>

using namespace std::chrono_literals;
using zelto::CDRipController;
using zelto::DiscTOC;
using zelto::ExistingRipInfo;
using zelto::Library;
using zelto::ReleaseMetadata;
using zelto::RipState;
using zelto::Track;
using zelto::TrackMetadataStub;
using zelto::TrackRipState;
using zelto::test::awaitTask;
using zelto::test::CueBinWriter;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using Kind = RipState::Kind;

namespace zelto::test {


// A file that can't be opened gives an empty array rather than a failure.
inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(ZELTO_FIXTURES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One release in a disc-ID reply; an empty group leaves the release-group object out.
struct ReleaseSpec
{
    QString id;
    QString title;
    QString status;
    QString group;
    QStringList tracks;
};

// A disc-ID reply in the service's form, every medium matching the disc.
inline QByteArray discReply(const QString &discID, const std::vector<ReleaseSpec> &releases)
{
    QJsonArray list;
    for (const ReleaseSpec &wanted : releases) {
        QJsonArray tracks;
        for (qsizetype i = 0; i < wanted.tracks.size(); ++i) {
            // Track numbers go out as strings, and recording ids join the release id, "-rec" and
            // the 1-based number, so the second track of "a-official" gets "a-official-rec2".
            tracks.append(QJsonObject{{"number", QString::number(i + 1)},
                                      {"recording", QJsonObject{{"id", wanted.id + "-rec" + QString::number(i + 1)},
                                                                {"title", wanted.tracks[i]}}}});
        }
        // Every release shares the date and artist credit and has one medium, at position 1,
        // listing the given disc id.
        QJsonObject release{{"id", wanted.id},
                            {"title", wanted.title},
                            {"date", "2001-05-01"},
                            {"status", wanted.status},
                            {"artist-credit", QJsonArray{QJsonObject{{"name", "The Band"}, {"artist", QJsonObject{{"name", "The Band"}}}}}},
                            {"media", QJsonArray{QJsonObject{{"position", 1},
                                                             {"discs", QJsonArray{QJsonObject{{"id", discID}}}},
                                                             {"tracks", tracks}}}}};
        if (!wanted.group.isEmpty())
            release.insert("release-group", QJsonObject{{"id", wanted.group}});
        list.append(release);
    }
    return QJsonDocument(QJsonObject{{"releases", list}}).toJson(QJsonDocument::Compact);
}

// Lets a test hold a rip between tracks and see which tracks were asked for.
struct Gate
{
    // Starts open, so a rip runs straight through unless a test closes the gate; the test writes
    // it while ripTrack polls it.
    std::atomic<bool> open{true};
    QString onlyDisc;  // when set, the gate holds this disc only
    QMutex mutex;
    // Track indices in the order they passed the hold, including attempts that then fail.
    std::vector<qint64> ripped;
    std::map<qint64, int> failuresLeft;  // index -> failures to give before succeeding
    int flood = 0;  // progress reports the first track sends from a pool thread before it is read
};

// Built outside the coroutine: g++ 12 mishandles lambdas that capture a
// coroutine's parameters.
inline std::function<void()> floodJob(zelto::CDRipper::ProgressCallback onProgress, int reports, qint64 total)
{
    // Each report claims track 1 of total with fraction i/reports, so 4 reports send 0, 0.25, 0.5
    // and 0.75 and never 1.
    return [onProgress = std::move(onProgress), reports, total] {
        for (int i = 0; i < reports; ++i) {
            onProgress({1, total, double(i) / reports});
            if (i % 16 == 0)
                QThread::usleep(200);
        }
    };
}

// Wraps a real strategy so the shared Gate can hold, flood, record and fail single-track rips;
// whole-disc rips pass straight through.
class GatedStrategy : public zelto::DiscRipStrategy
{
public:
    GatedStrategy(std::shared_ptr<const DiscRipStrategy> inner, std::shared_ptr<Gate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate))
    {
    }

    QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                          zelto::CDRipper::ProgressCallback onProgress) const override
    {
        co_return co_await m_inner->ripAllTracks(bsdName, toc, destination, onProgress);
    }

    QCoro::Task<QUrl> ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                               zelto::CDRipper::ProgressCallback onProgress) const override
    {
        // A held track stands half done until the gate opens.
        const auto held = [&] { return !m_gate->open && (m_gate->onlyDisc.isEmpty() || m_gate->onlyDisc == bsdName); };
        // The half-done report is sent once, as the 1-based track of the table's track count, so a
        // held first track of three reports track 1 at 0.5.
        if (held())
            onProgress({trackIndex + 1, toc.trackCount, 0.5});
        // Polls every 5 ms by suspending, so the event loop keeps running while the track waits.
        while (held())
            co_await QCoro::sleepFor(5ms);
        // The flood runs on a pool thread for track 0 only, and the rip waits until every report
        // is sent before going on.
        if (m_gate->flood > 0 && trackIndex == 0) {
            QFuture<void> flooding = QtConcurrent::run(floodJob(onProgress, m_gate->flood, toc.trackCount));
            co_await flooding;
        }
        bool fail = false;
        {
            QMutexLocker lock(&m_gate->mutex);
            m_gate->ripped.push_back(trackIndex);
            auto found = m_gate->failuresLeft.find(trackIndex);
            // A count of n fails the first n attempts at that index: failuresLeft[1] = 1 fails
            // track 1 once and lets a retry through.
            if (found != m_gate->failuresLeft.end() && found->second > 0) {
                --found->second;
                fail = true;
            }
        }
        if (fail)
            throw zelto::CDRipper::RipError::readFailed(5, toc.trackOffsets[size_t(trackIndex)]);
        QCoro::Task<QUrl> inner = m_inner->ripTrack(bsdName, toc, trackIndex, destination, onProgress);
        co_return co_await inner;
    }

private:
    std::shared_ptr<const DiscRipStrategy> m_inner;
    std::shared_ptr<Gate> m_gate;
};

class CDRipControllerTest : public zelto::test::MetadataServiceTest
{
protected:
    void SetUp() override
    {
        // Runs first, since the replies below are set on its server.
        MetadataServiceTest::SetUp();
        // Disc A has three tracks of 40, 30 and 35 sectors; disc B has two, of 25 and 45.
        discA = writeDisc(QStringLiteral("a"), {40, 30, 35});
        discB = writeDisc(QStringLiteral("b"), {25, 45});
        devices[QStringLiteral("sr9")] = discA.cuePath;
        devices[QStringLiteral("sr8")] = discB.cuePath;
        tocA = zelto::MusicBrainzDiscLookup::readTOCFromImage(discA.cuePath);
        tocB = zelto::MusicBrainzDiscLookup::readTOCFromImage(discB.cuePath);
        // The paths come from each image's read disc id, so the replies follow whatever ids the
        // images produce.
        server.setReply(discPath(tocA), Reply::json(discReply(tocA.discID, releasesA)));
        server.setReply(discPath(tocB), Reply::json(discReply(tocB.discID, releasesB)));
        server.setReply(QStringLiteral("/caa/release/a-official/front"), Reply::bytes(cover, "image/jpeg"));
    }

    void TearDown() override
    {
        // Destroys the controller itself, unlike the controller's own reset that tests call.
        controller.reset();
        library->flush();
        MetadataServiceTest::TearDown();
    }

    CueBinWriter::Image writeDisc(const QString &name, const std::vector<int> &sectors)
    {
        CueBinWriter writer;
        int seed = 1;
        // Each seed is the running count plus ten times the name's length plus its first
        // character's code, so disc "a" gets 108, 109 and 110.
        for (const int count : sectors)
            writer.addTrack(CueBinWriter::patternAudio(count, seed++ + name.size() * 10 + int(name[0].unicode())));
        return writer.write(images.path(), name);
    }

    static QString discPath(const DiscTOC &toc) { return QStringLiteral("/ws/2/discid/") + toc.discID; }

    // "sr9" and "sr8" are the images; any other name has no disc.
    CDRipController::Services services()
    {
        // Reads the map under devicesMutex, which tests also take to swap an image; an unknown
        // name resolves to a cue file that does not exist.
        auto resolve = [this](const QString &name) {
            QMutexLocker lock(&devicesMutex);
            return devices.value(name, images.filePath(QStringLiteral("no-such-disc.cue")));
        };
        // The first service reads a drive's table of contents; the second makes a rip strategy for
        // the requested kind.
        return {
            [resolve](const QString &name) { return zelto::MusicBrainzDiscLookup::readTOCFromImage(resolve(name)); },
            [this, resolve](zelto::RipStrategyKind kind) -> std::shared_ptr<const zelto::DiscRipStrategy> {
                // Records each kind asked for, so a test can see how many strategies were made, or
                // that none was.
                strategyKinds.push_back(kind);
                auto source = std::make_shared<zelto::CdioSectorSource>(resolve);
                auto inner = std::make_shared<zelto::IOKitRipStrategy>(source, [](double) {});
                return std::make_shared<GatedStrategy>(inner, gate);
            },
        };
    }

    void lookUp(const QString &name)
    {
        awaitTask(controller->lookUp(name, library.get()));
    }

    void waitForCover()
    {
        // An ASSERT in a helper ends only the helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->cachedArtwork().has_value(); }, 10000));
    }

    // A library track with a fresh id and a path under Music/elsewhere; no file is written there.
    Track libraryTrack(const QString &title, const QString &album = QStringLiteral("Alpha"))
    {
        Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(appData.path("Music/elsewhere/" + title + ".flac"));
        track.title = title;
        track.artist = QStringLiteral("The Band");
        track.album = album;
        return track;
    }

    // The promotion comes first and the official release second, so preferring an official release
    // picks index 1.
    const std::vector<ReleaseSpec> releasesA{
        {"a-promo", "Alpha", "Promotion", "", {"One", "Two", "Three"}},
        {"a-official", "Alpha", "Official", "group-a", {"One", "Two", "Three"}},
    };
    const std::vector<ReleaseSpec> releasesB{{"b-official", "Beta", "Official", "", {"Uno", "Dos"}}};
    const QByteArray cover = fixture("cover.jpg");

    QTemporaryDir images;
    QMutex devicesMutex;
    QHash<QString, QString> devices;
    CueBinWriter::Image discA;
    CueBinWriter::Image discB;
    DiscTOC tocA;
    DiscTOC tocB;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::vector<zelto::RipStrategyKind> strategyKinds;
    zelto::test::TempAppData appData;
    std::unique_ptr<Library> library = std::make_unique<Library>(QUrl::fromLocalFile(appData.path("Music")));
    // Declared last; its services capture this and reach the gate and devices map only when
    // called.
    std::unique_ptr<CDRipController> controller = std::make_unique<CDRipController>(services());
};

} // namespace zelto::test
