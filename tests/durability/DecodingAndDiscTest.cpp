/*
 * Checks three guards: the audio decoder opens only the container formats a caller allows, the
 * disc table-of-contents report accepts a bare device name and refuses paths, and a CD rip stops
 * filing tracks once the drive holds another disc or none. Disc images are written with
 * CueBinWriter into temporary folders. The helpers turn an image into the DiscTOC handed to the
 * importer, track lengths into a writer, a track count into release metadata, a folder into a
 * sorted list of its files, and an import result into its rip error kind.
 */
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/AudioDecoder.h"
#include "platform/SectorSource.h"
#include "rip/CDImporter.h"
#include "rip/CDTOCDiagnostics.h"
#include "rip/IOKitRipStrategy.h"
#include "rip/RipTestSupport.h"
#include "support/AiffWriter.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;
using CDRipper::RipError;

namespace {

// Copies the image's track start offsets and lead-out into a DiscTOC, so the importer starts from
// the table of contents the written disc really has; trackCount always equals the number of
// offsets pushed.
DiscTOC tocOf(const CueBinWriter::Image &image)
{
    DiscTOC toc;
    toc.trackCount = qint64(image.trackOffsets().size());
    for (int offset : image.trackOffsets())
        toc.trackOffsets.push_back(offset);
    toc.leadOutOffset = image.leadOutOffset();
    return toc;
}

// Each track gets pattern audio seeded by seed, seed+1, and so on: discOf({75, 40}, 1) uses seeds
// 1 and 2, so another starting seed gives a disc whose audio differs as well as its lengths.
CueBinWriter discOf(std::initializer_list<int> sectors, int seed)
{
    CueBinWriter writer;
    for (int length : sectors)
        writer.addTrack(CueBinWriter::patternAudio(length, seed++));
    return writer;
}

// Tracks are numbered from 1 and titled "Song N", which with this title and artist gives the
// "Band/First Disc/0N Song N.flac" paths the swap cases expect.
ReleaseMetadata releaseOf(int tracks)
{
    ReleaseMetadata release;
    release.title = QStringLiteral("First Disc");
    release.artist = QStringLiteral("Band");
    for (int i = 1; i <= tracks; ++i)
        release.tracks.push_back({i, QStringLiteral("Song %1").arg(i), QStringLiteral("Band"), 1.0, std::nullopt, std::nullopt});
    return release;
}

// Lists every file, hidden ones included, in all subfolders, as paths relative to folder, sorted
// so the result can be compared with a fixed expected list whatever order the iterator yields.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Rethrows the stored exception only to learn its type: the RipError kind when it is one, nullopt
// when there is no error or the error is of any other type.
std::optional<RipError::Kind> ripErrorOf(const CDImporter::TrackImportResult &result)
{
    try {
        if (result.error)
            std::rethrow_exception(result.error);
    } catch (const RipError &error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

TEST(DecoderFormats, opensOnlyTheContainersTheCallerExpects)
{
    QTemporaryDir dir;
    // Both of these make an unrestricted FFmpeg read the other file and
    // hand its audio over as this one's.
    const QString secret = copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("secret.flac"));
    (void)copyFixture(QStringLiteral("tiny.wav"), dir.path(), QStringLiteral("secret.wav"));
    // A playlist whose one segment is the absolute path of the copied FLAC, and below it a concat
    // script naming the WAV beside it; each is then written under a suffix that names a different
    // format.
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n"
        + QFile::encodeName(secret) + "\n#EXT-X-ENDLIST\n";
    const QByteArray concat = "ffconcat version 1.0\nfile 'secret.wav'\n";
    const AudioDecoder::Options aiff{.allowedFormats = QByteArrayLiteral("aiff")};
    struct Case
    {
        const char *name;
        QByteArray content;
        AudioDecoder::Options options;
    };
    // Every case must fail with openFailed: the playlist named .aiff with only AIFF allowed, the
    // playlist named .mp3 with default options, the concat script named .flac, and genuine WAV
    // bytes named .aiff with only AIFF allowed.
    const Case refused[] = {
        {"playlist.aiff", playlist, aiff},
        {"playlist.mp3", playlist, {}},
        {"concat.flac", concat, {}},
        {"wave.aiff", fixtureBytes(QStringLiteral("tiny.wav")), aiff},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFileBytes(path, c.content));
        try {
            AudioDecoder decoder(path, c.options);
            std::vector<std::int16_t> block;
            // Reaching here means the file opened; reading one block puts the amount of audio that
            // came through into the failure message.
            ADD_FAILURE() << "opened; first block of " << (decoder.readBlock(block) ? block.size() : 0) << " samples";
        } catch (const AudioDecoder::DecodeError &error) {
            EXPECT_EQ(error.kind(), AudioDecoder::DecodeError::Kind::openFailed);
        }
    }

    // What the library holds still opens by default, and AIFF where asked for.
    for (const char *suffix : {"flac", "mp3", "m4a", "ogg", "wav"}) {
        SCOPED_TRACE(suffix);
        // Copies go into the ok subfolder so they can't collide with the refused files written
        // above.
        const QString path = copyFixture(QStringLiteral("tiny.") + QLatin1String(suffix), dir.filePath(QStringLiteral("ok")));
        EXPECT_FALSE(decodeFile(path, AudioDecoder::Options{}).empty());
    }
    const QString track = dir.filePath(QStringLiteral("1 Audio Track.aiff"));
    AiffWriter::write16(track, AiffWriter::pattern(600, 2, 44100), 2, 44100);
    // 600 frames of 2 channels come back as 1200 interleaved samples, so the AIFF-only option
    // still admits real AIFF.
    EXPECT_EQ(decodeFile(track, aiff).size(), 1200u);
}

TEST(DiscReport, takesADeviceNameAndNothingElse)
{
    QTemporaryDir dir;
    const auto image = discOf({75, 40}, 1).write(dir.path(), QStringLiteral("disc"));
    // The image's raw TOC must give a non-empty report first, so each refusal below comes from the
    // name check and not from a report that could never be produced.
    ASSERT_FALSE(CDTOCDiagnostics::report(MusicBrainzDiscLookup::readRawTOCFromImage(image.cuePath)).isEmpty());
    // A real cue path, a relative path climbing out with "../", a device name with a trailing
    // newline or slash, and an empty name must all end in tocReadFailed.
    for (const QString &name : {image.cuePath, QStringLiteral("../../") + image.cuePath, QStringLiteral("sr0\n"),
                                QStringLiteral("sr0/"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        try {
            (void)CDTOCDiagnostics::report(name);
            ADD_FAILURE() << "read a table of contents from a path";
        } catch (const MusicBrainzDiscLookup::LookupError &error) {
            EXPECT_EQ(error.kind(), MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed);
        }
    }
}

TEST(DiscSwap, aRipStopsFilingOnceTheDriveHoldsAnotherDisc)
{
    struct Case
    {
        const char *name;
        int swapAfterTrack;  // -1: before the first
        bool removeInstead;
        QStringList filed;
    };
    // swapAfterTrack is the trackIndex after whose result the disc changes; filed lists the
    // library paths expected at the end, and every track at an index of filed.size() or more must
    // fail with discChanged.
    const Case cases[] = {
        {"swapped after the first track", 0, false, {QStringLiteral("Band/First Disc/01 Song 1.flac")}},
        {"swapped before the rip began", -1, false, {}},
        {"taken out after the second track", 1, true,
         {QStringLiteral("Band/First Disc/01 Song 1.flac"), QStringLiteral("Band/First Disc/02 Song 2.flac")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ScopedTempPath temp(dir.filePath(QStringLiteral("tmp")));
        const QString root = dir.filePath(QStringLiteral("Library"));
        const auto first = discOf({75, 40, 20}, 1).write(dir.path(), QStringLiteral("drive"));
        const DiscTOC toc = tocOf(first);
        const QString cue = first.cuePath;
        // Either deletes both image files, as if the disc were taken out, or writes a disc with
        // other lengths and seeds over the same "drive" image, so a TOC read afterwards no longer
        // matches toc.
        const auto swap = [&] {
            if (c.removeInstead) {
                QFile::remove(first.cuePath);
                QFile::remove(first.binPath);
            } else {
                (void)discOf({30, 90, 20}, 7).write(dir.path(), QStringLiteral("drive"));
            }
        };
        if (c.swapAfterTrack < 0)
            swap();
        // The sector source maps any device name to the cue path, so ripping reads whichever image
        // sits there at that moment; progress reports are ignored.
        auto strategy = std::make_shared<IOKitRipStrategy>(
            std::make_shared<CdioSectorSource>([cue](const QString &) { return cue; }), [](double) {});

        // The per-result callback fires after each track and swaps at the chosen index; the last
        // argument gives the importer a TOC reader that reads the image as it is now.
        const auto results = awaitTask(CDImporter::importTracks(
            QStringLiteral("sr0"), toc, releaseOf(3), std::nullopt, QUrl::fromLocalFile(root), std::nullopt, false,
            strategy, {},
            [&](const CDImporter::TrackImportResult &result) {
                if (result.trackIndex == c.swapAfterTrack)
                    swap();
            },
            [cue](const QString &) { return MusicBrainzDiscLookup::readTOCFromImage(cue); }));

        ASSERT_EQ(results.size(), 3u);
        for (qsizetype i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // Tracks below c.filed.size() must have been filed; each later one must have no track,
            // the discChanged kind and its user-facing message.
            const bool filed = i < c.filed.size();
            EXPECT_EQ(results[size_t(i)].track.has_value(), filed) << results[size_t(i)].errorMessage().toStdString();
            if (!filed) {
                EXPECT_EQ(ripErrorOf(results[size_t(i)]), RipError::Kind::discChanged);
                EXPECT_EQ(results[size_t(i)].errorMessage(), QStringLiteral("The disc was removed or changed during the rip."));
            }
        }
        // Comparing the whole listing also shows that no partial or extra file was left in the
        // library for an unfiled track.
        EXPECT_EQ(filesBelow(root), c.filed);
    }
}
