/*
 * Tests the importer that rips chosen tracks with a disc strategy, tags them from release metadata
 * and cover art, and files them into a library folder. The fixture writes a three-track cue/bin
 * image and reads it through a sector source that tests can make fail on reads or opens. Progress
 * and completion callbacks are recorded under a mutex. Results follow the order of the given
 * indices, each holding a Track or an error, and no temporary rip folder may remain. Separate
 * tests cover filing across file systems and makeTrack's field choices.
 */
#include "rip/CDImporter.h"

#include "files/LibraryOrganizer.h"
#include "platform/FileError.h"
#include "platform/VolumeLocator.h"
#include "rip/AIFFRipStrategy.h"
#include "rip/IOKitRipStrategy.h"
#include "rip/RipTestSupport.h"
#include "support/AiffWriter.h"
#include "support/AwaitTask.h"
#include "support/CueBinWriter.h"
#include "support/TestClock.h"
#include "tags/TagReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;
using CDRipper::RipError;
using LibraryOrganizer::OrganizerError;

namespace {

// The folder is fixed at build time. A file that cannot be opened gives an empty array, which
// SetUp rejects for the cover.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(ZELTO_FIXTURES_DIR "/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The title holds '/', ':' and '?' so folder names show their replacement. The first entry has its
// own artist, recording ID and disc 1. The second has neither ID nor disc, and the disc's third
// track has no entry.
ReleaseMetadata release()
{
    ReleaseMetadata r;
    r.mbid = QStringLiteral("6f1c5a3e-0000-4000-8000-00000000000a");
    r.title = QStringLiteral("Night/Day: Live?");
    r.artist = QStringLiteral("The Band");
    r.year = 1999;
    r.discNumber = 2;
    r.releaseGroupID = QStringLiteral("6f1c5a3e-0000-4000-8000-00000000000b");
    r.genre = QStringLiteral("Jazz");
    r.tracks = {
        {1, QStringLiteral("Opening"), QStringLiteral("Singer A"), 1.0, QStringLiteral("6f1c5a3e-0000-4000-8000-000000000001"), 1},
        {2, QStringLiteral("Middle"), QStringLiteral("Singer B"), 0.53, std::nullopt, std::nullopt},
    };
    return r;
}

// Every device gets the same volumes and nothing is mounted, so the AIFF strategy can use only
// these.
class FakeVolumeLocator : public VolumeLocator
{
public:
    QStringList volumes;
    QStringList discVolumes(const QString &) const override { return volumes; }
    QStringList mountedVolumes() const override { return {}; }
};

class CDImporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Points the temporary path at "tmp" inside the test folder so ripFolders can see what the
        // importer leaves.
        m_tempPath = std::make_unique<ScopedTempPath>(m_dir.filePath(QStringLiteral("tmp")));
        m_root = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Library")));

        // Track lengths are in sectors: 75, 40 and 20, each with its own pattern.
        m_writer.addTrack(CueBinWriter::patternAudio(75, 11));
        m_writer.addTrack(CueBinWriter::patternAudio(40, 12));
        m_writer.addTrack(CueBinWriter::patternAudio(20, 13));
        m_image = m_writer.write(m_dir.path(), QStringLiteral("disc"));
        m_toc.trackCount = 3;
        for (int offset : m_image.trackOffsets())
            m_toc.trackOffsets.push_back(offset);
        m_toc.leadOutOffset = m_image.leadOutOffset();
        const QString cue = m_image.cuePath;
        // The cdio source opens the cue file whatever device name it gets. The faulty wrapper lets
        // tests inject read and open errors.
        m_source = std::make_shared<FaultySectorSource>(
            std::make_shared<CdioSectorSource>([cue](const QString &) { return cue; }));
        // Progress is watched through the importer's callbacks, so this one does nothing.
        m_strategy = std::make_shared<IOKitRipStrategy>(m_source, [](double) {});
        m_cover = ArtworkFetcher::ArtworkResult{fixture("cover.jpg"), QStringLiteral("image/jpeg")};
        ASSERT_FALSE(m_cover.data.isEmpty());
    }

    // Leftover "zelto_rip_" folders in the test's temporary folder.
    QStringList ripFolders() const
    {
        return QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("zelto_rip_*")}, QDir::AllEntries | QDir::Hidden);
    }

    // No indices means every track in the table, and a strategy passed in replaces the default
    // one. Both callbacks append under m_mutex, since they may run off the test thread.
    std::vector<CDImporter::TrackImportResult> runImport(std::optional<std::vector<qint64>> indices, bool overwrite,
                                                         std::shared_ptr<const DiscRipStrategy> strategy = {})
    {
        return awaitTask(CDImporter::importTracks(
            QStringLiteral("sr0"), m_toc, release(), m_cover, m_root, std::move(indices), overwrite,
            strategy ? strategy : m_strategy,
            [this](qint64 index, const CDRipper::Progress &p) {
                QMutexLocker lock(&m_mutex);
                m_progress.emplace_back(index, p);
            },
            [this](const CDImporter::TrackImportResult &r) {
                QMutexLocker lock(&m_mutex);
                m_completed.push_back(r.trackIndex);
            }));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ScopedTempPath> m_tempPath;
    QUrl m_root;
    CueBinWriter m_writer;
    CueBinWriter::Image m_image;
    DiscTOC m_toc;
    std::shared_ptr<FaultySectorSource> m_source;
    std::shared_ptr<IOKitRipStrategy> m_strategy;
    ArtworkFetcher::ArtworkResult m_cover;
    QMutex m_mutex;
    std::vector<std::pair<qint64, CDRipper::Progress>> m_progress;
    std::vector<qint64> m_completed;
};

} // namespace

TEST_F(CDImporterTest, RipsTagsAndFilesEveryTrack)
{
    // The fixed clock makes dateAdded exact.
    ScopedClock clock(800000000.0);
    const auto results = runImport(std::nullopt, false);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(m_completed, (std::vector<qint64>{0, 1, 2}));

    // Each track is filed under its own artist, or under the album artist where no entry gives
    // one. '/', ':' and '?' in the album title become '-'.
    const QString album = m_root.toLocalFile() + QStringLiteral("/%1/Night-Day- Live-/");
    // Disc 1 gets no prefix while disc 2 adds "2-". The track with no entry is named "Track 3".
    const QString expectedPaths[] = {album.arg(QStringLiteral("Singer A")) + QStringLiteral("01 Opening.flac"),
                                     album.arg(QStringLiteral("Singer B")) + QStringLiteral("2-02 Middle.flac"),
                                     album.arg(QStringLiteral("The Band")) + QStringLiteral("2-03 Track 3.flac")};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const auto &r = results[size_t(t)];
        EXPECT_EQ(r.trackIndex, t);
        ASSERT_TRUE(r.track) << r.errorMessage().toStdString();
        EXPECT_FALSE(r.error);
        const Track &track = *r.track;
        const QString path = track.url.toLocalFile();
        EXPECT_EQ(path, expectedPaths[t]);
        // The FLAC must decode to exactly the samples the writer stored for that track.
        EXPECT_EQ(decodeFile(path), samplesOf(m_writer.paddedTrack(t)));
        EXPECT_TRUE(flacTestPasses(path));
        const QString md5 = metaflac(path, QStringLiteral("--show-md5sum"));
        if (!md5.isNull()) {
            EXPECT_EQ(md5, md5OfSamples(samplesOf(m_writer.paddedTrack(t))));
        }

        EXPECT_EQ(track.format, AudioFormat::flac);
        EXPECT_EQ(track.dateAdded, 800000000.0);
        EXPECT_EQ(track.artworkData, m_cover.data);
        const auto tags = TagReader::read(track.url);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->title, track.title);
        EXPECT_EQ(tags->artist, track.artist);
        // Album artist, album, genre, year and release IDs come from the release for every track.
        // The disc number comes from the entry when it has one.
        EXPECT_EQ(tags->albumArtist, QStringLiteral("The Band"));
        EXPECT_EQ(tags->album, QStringLiteral("Night/Day: Live?"));
        EXPECT_EQ(tags->genre, QStringLiteral("Jazz"));
        EXPECT_EQ(tags->year, 1999);
        EXPECT_EQ(tags->trackNumber, t + 1);
        EXPECT_EQ(tags->discNumber, t == 0 ? 1 : 2);
        EXPECT_EQ(tags->externalID, track.externalID);
        EXPECT_EQ(tags->releaseMBID, QStringLiteral("6f1c5a3e-0000-4000-8000-00000000000a"));
        EXPECT_EQ(tags->releaseGroupMBID, QStringLiteral("6f1c5a3e-0000-4000-8000-00000000000b"));
        EXPECT_EQ(tags->sampleRate, 44100);
        EXPECT_EQ(tags->artworkData, m_cover.data);
    }
    EXPECT_EQ(results[0].track->externalID, QStringLiteral("6f1c5a3e-0000-4000-8000-000000000001"));
    // With no recording ID, the external ID is the track's own UUID in upper case without braces.
    EXPECT_EQ(results[1].track->externalID, results[1].track->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(results[2].track->title, QStringLiteral("Track 3"));
    EXPECT_EQ(results[2].track->duration, 0.0);

    // Progress carries each track's index, one report per sector.
    std::map<qint64, int> reports;
    for (const auto &[index, p] : m_progress) {
        ++reports[index];
        EXPECT_EQ(p.trackNumber, index + 1);
    }
    // 75, 40 and 20 are the sector counts written in SetUp.
    EXPECT_EQ(reports, (std::map<qint64, int>{{0, 75}, {1, 40}, {2, 20}}));
    EXPECT_TRUE(ripFolders().isEmpty());
}

TEST_F(CDImporterTest, TheAiffStrategyPassesEachFilesParametersThrough)
{
    const QString volume = m_dir.filePath(QStringLiteral("Audio CD"));
    QDir().mkpath(volume);
    const auto stereo = AiffWriter::pattern(8000, 2, 21);
    // Through the importer, the second file's 22050 rate and the release title still reach its
    // tags.
    const auto mono = AiffWriter::pattern(6000, 1, 22);
    AiffWriter::write16(QDir(volume).filePath(QStringLiteral("1 Audio Track.aiff")), stereo, 2, 44100);
    AiffWriter::write16(QDir(volume).filePath(QStringLiteral("2 Audio Track.aiff")), mono, 1, 22050);
    auto locator = std::make_shared<FakeVolumeLocator>();
    locator->volumes = {volume};
    // The AIFF strategy takes the files as tracks, so the count is lowered to match the two
    // written.
    m_toc.trackCount = 2;

    const auto results = runImport(std::nullopt, false, std::make_shared<AIFFRipStrategy>(locator));
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].track);
    ASSERT_TRUE(results[1].track) << results[1].errorMessage().toStdString();
    EXPECT_EQ(decodeFile(results[0].track->url.toLocalFile()), stereo);
    EXPECT_EQ(decodeFile(results[1].track->url.toLocalFile()), mono);
    const auto tags = TagReader::read(results[1].track->url);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->sampleRate, 22050);
    EXPECT_EQ(tags->title, QStringLiteral("Middle"));
    EXPECT_EQ(tags->artworkData, m_cover.data);
    EXPECT_TRUE(flacTestPasses(results[1].track->url.toLocalFile()));
    EXPECT_TRUE(ripFolders().isEmpty());
}

TEST_F(CDImporterTest, AFailedTrackDoesNotStopTheOthers)
{
    // Three sectors into the second track, so only track 1 is hit.
    const qint32 frame = qint32(m_image.trackOffsets()[1] + 3);
    m_source->failReads(frame, 5, EIO);
    // Indices given in reverse show that results and completions follow the given order, not disc
    // order.
    const auto results = runImport(std::vector<qint64>{2, 1, 0}, false);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(m_completed, (std::vector<qint64>{2, 1, 0}));
    EXPECT_EQ(results[0].trackIndex, 2);
    EXPECT_TRUE(results[0].track);
    EXPECT_EQ(results[1].trackIndex, 1);
    EXPECT_FALSE(results[1].track);
    // The message names the sector and turns EIO into a readable sentence.
    EXPECT_EQ(results[1].errorMessage(), QStringLiteral("Sector read failed at sector %1: the disk couldn’t be read or written; it may be failing or unplugged.").arg(frame));
    EXPECT_TRUE(results[2].track);
    EXPECT_TRUE(ripFolders().isEmpty());

    // A strategy that cannot even open the device fails every track, and the
    // temporary folder still goes.
    m_source->failOpen(m_source->opens() + 1, EACCES);
    m_source->failOpen(m_source->opens() + 2, EACCES);
    const auto failed = runImport(std::vector<qint64>{0, 1}, false);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].errorMessage(), QStringLiteral("Could not open raw device: you don’t have permission."));
    EXPECT_TRUE(ripFolders().isEmpty());
}

TEST_F(CDImporterTest, ACoverFewPlayersShowReachesFileAndTrackAsOnePng)
{
    // A WebP cover is re-encoded, so the embedded picture starts with the PNG signature, and the
    // track holds the same bytes as the file.
    m_cover = ArtworkFetcher::ArtworkResult{fixture("cover.webp"), QStringLiteral("image/webp")};
    const auto results = runImport(std::vector<qint64>{0}, false);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].track) << results[0].errorMessage().toStdString();
    const auto embedded = TagReader::readArtwork(results[0].track->url);
    ASSERT_TRUE(embedded);
    EXPECT_TRUE(embedded->startsWith("\x89PNG"));
    EXPECT_EQ(results[0].track->artworkData, embedded);

    // No picture at all: neither the file nor the track gets one.
    m_cover = ArtworkFetcher::ArtworkResult{QByteArray("GIF89a") + QByteArray(300, '\x5A'), QStringLiteral("image/gif")};
    // The GIF header is followed only by filler bytes, so the data is not a readable picture.
    const auto bare = runImport(std::vector<qint64>{1}, false);
    ASSERT_EQ(bare.size(), 1u);
    ASSERT_TRUE(bare[0].track) << bare[0].errorMessage().toStdString();
    EXPECT_FALSE(bare[0].track->artworkData);
    EXPECT_FALSE(TagReader::readArtwork(bare[0].track->url));
}

TEST_F(CDImporterTest, AnEmptyListDoesNothing)
{
    EXPECT_TRUE(runImport(std::vector<qint64>{}, false).empty());
    EXPECT_TRUE(m_progress.empty());
    EXPECT_TRUE(m_completed.empty());
    EXPECT_TRUE(ripFolders().isEmpty());
    // An empty list never opens the device.
    EXPECT_EQ(m_source->opens(), 0);
}

TEST_F(CDImporterTest, AnExistingFileIsKeptUnlessReplacingIsAsked)
{
    const auto first = runImport(std::vector<qint64>{0}, false);
    ASSERT_TRUE(first[0].track);
    const QString path = first[0].track->url.toLocalFile();
    QFile existing(path);
    // Replaces the filed track with other content, acting as a file from elsewhere.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
    existing.write("someone else's file");
    existing.close();

    const auto kept = runImport(std::vector<qint64>{0}, false);
    ASSERT_FALSE(kept[0].track);
    try {
        // Results carry errors as exception pointers; rethrowing recovers the organizer's typed
        // error.
        std::rethrow_exception(kept[0].error);
    } catch (const OrganizerError &error) {
        EXPECT_EQ(error.kind(), OrganizerError::Kind::destinationExists);
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("someone else's file"));
    existing.close();

    // With overwrite, the same path gets audio equal to the first rip.
    const auto replaced = runImport(std::vector<qint64>{0}, true);
    ASSERT_TRUE(replaced[0].track);
    EXPECT_EQ(replaced[0].track->url.toLocalFile(), path);
    EXPECT_EQ(decodeFile(path), samplesOf(m_writer.paddedTrack(0)));
    // Nothing but the track in its folder: no hidden leftovers.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(ripFolders().isEmpty());
}

TEST(CDImporterFiling, ReplacingAcrossFileSystemsGoesThroughAHiddenCopy)
{
    // /dev/shm is a tmpfs, so a move from there into the test folder is a
    // copy; the old file at the place stays until the copy replaces it.
    QTemporaryDir shm(QStringLiteral("/dev/shm/zelto-test-XXXXXX"));
    QTemporaryDir lib;
    // The test is skipped where /dev/shm cannot hold a temporary folder.
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    const QUrl root = QUrl::fromLocalFile(lib.path());
    // Writes content to track01.flac on the tmpfs and returns a Track with enough fields to file
    // it as A/B/01 C.flac.
    const auto makeSource = [&](const QByteArray &content) {
        QFile source(shm.filePath(QStringLiteral("track01.flac")));
        EXPECT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(content);
        source.close();
        Track track;
        track.artist = QStringLiteral("A");
        track.album = QStringLiteral("B");
        track.title = QStringLiteral("C");
        track.trackNumber = 1;
        track.url = QUrl::fromLocalFile(source.fileName());
        return track;
    };

    const Track moved = LibraryOrganizer::organize(makeSource("first"), root, false);
    const QString path = lib.filePath(QStringLiteral("A/B/01 C.flac"));
    EXPECT_EQ(moved.url.toLocalFile(), path);
    // Even between file systems, the move leaves no source behind.
    EXPECT_FALSE(QFileInfo::exists(shm.filePath(QStringLiteral("track01.flac"))));

    // Without replace, filing onto the existing file throws and the source stays.
    EXPECT_THROW(LibraryOrganizer::organize(makeSource("second"), root, false), OrganizerError);
    EXPECT_TRUE(QFileInfo::exists(shm.filePath(QStringLiteral("track01.flac"))));
    EXPECT_EQ(LibraryOrganizer::organize(makeSource("third"), root, true).url.toLocalFile(), path);
    QFile result(path);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), QByteArray("third"));
    // After replacing, only the track is left, so no hidden copy remains in the folder.
    EXPECT_EQ(QDir(lib.filePath(QStringLiteral("A/B"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("01 C.flac")});

    Track gone = makeSource("x");
    QFile::remove(gone.url.toLocalFile());
    try {
        (void)LibraryOrganizer::organize(gone, root, true);
        FAIL() << "filed a missing file";
    } catch (const OrganizerError &error) {
        EXPECT_EQ(error.kind(), OrganizerError::Kind::sourceNotFound);
    }
}

TEST(CDImporterTrack, FieldsFromTheRelease)
{
    // Sequential UUIDs and a fixed clock make the id and dateAdded predictable.
    ScopedSequentialUuids uuids;
    ScopedClock clock(5.0);
    ReleaseMetadata r = release();
    r.genre.reset();
    r.mbid.clear();
    r.discNumber.reset();
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/track02.flac"));

    const Track second = CDImporter::makeTrack(r, 1, file, std::nullopt);
    EXPECT_EQ(second.id, ScopedSequentialUuids::nth(1));
    EXPECT_EQ(second.url, file);
    EXPECT_EQ(second.title, QStringLiteral("Middle"));
    EXPECT_EQ(second.artist, QStringLiteral("Singer B"));
    EXPECT_EQ(second.albumArtist, QStringLiteral("The Band"));
    // A missing genre becomes an empty string. An empty release ID and a missing disc number stay
    // unset.
    EXPECT_EQ(second.genre, QString());
    EXPECT_EQ(second.releaseMBID, std::nullopt);
    EXPECT_EQ(second.discNumber, std::nullopt);
    EXPECT_EQ(second.duration, 0.53);
    EXPECT_EQ(second.dateAdded, 5.0);
    // With no recording ID on this entry, the external ID is the generated id's text.
    EXPECT_EQ(second.externalID, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(second.artworkData, std::nullopt);
    EXPECT_FALSE(second.bitrate || second.sampleRate || second.bpm);
    EXPECT_TRUE(second.customTags.isEmpty());

    r.discNumber = 3;
    // Index 11 is past the release's two entries, so the title, number, artist and duration fall
    // back to "Track 12", 12, the album artist and 0. The disc number comes from the release.
    const Track twelfth = CDImporter::makeTrack(r, 11, file, ArtworkFetcher::ArtworkResult{"img", "image/png"});
    EXPECT_EQ(twelfth.title, QStringLiteral("Track 12"));
    EXPECT_EQ(twelfth.trackNumber, 12);
    EXPECT_EQ(twelfth.artist, QStringLiteral("The Band"));
    EXPECT_EQ(twelfth.discNumber, 3);
    EXPECT_EQ(twelfth.duration, 0.0);
    EXPECT_EQ(twelfth.artworkData, QByteArray("img"));
    EXPECT_EQ(CDImporter::makeTrack(r, 0, file, std::nullopt).discNumber, 1);  // the entry's own number wins
}
