/*
 * Checks that FFmpeg and Chromaprint are loaded only when an operation needs them. The first test
 * asks the dynamic loader which libraries each start binary maps and looks for any media library
 * among them. The second swaps library file names through MediaLibrariesTesting for the life of
 * one Replaced object, runs a decode, conversion or fingerprint operation, and checks the
 * LoadError it throws, that nothing is left in the folder, and that the operation works again once
 * the names are restored.
 */
#include "platform/MediaLibraries.h"
#include "platform/MediaLibrariesTesting.h"

#include "duplicates/DuplicateFinder.h"
#include "duplicates/FingerprintReader.h"
#include "platform/AudioDecoder.h"
#include "sync/Transcoder.h"
#include "support/AudioFixtures.h"
#include "sync/DeviceProfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <map>

using namespace zelto;
using LoadError = MediaLibraries::LoadError;

namespace {

// Each name is the library's shared-object name built from the major version in the headers this
// test is compiled against.
const QByteArray kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
const QByteArray kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
const QByteArray kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
const QByteArray kChromaprint = "libchromaprint.so." AV_STRINGIFY(CHROMAPRINT_VERSION_MAJOR);

// The libraries a start must not map, direct or pulled in by another.
const QRegularExpression kMediaLibrary(QStringLiteral(R"(^\s*(libav\w*|libsw\w*|libchromaprint)\.so)"),
                                       QRegularExpression::MultilineOption);

// What the dynamic loader maps to start `binary`, as ldd shows it, without
// running the program.
QString loadedAtStart(const QString &binary)
{
    QProcess loader;
    auto environment = QProcessEnvironment::systemEnvironment();
    // With LD_TRACE_LOADED_OBJECTS set, the glibc loader prints the libraries it maps and exits
    // instead of running the program.
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(environment);
    loader.start(binary, {});
    // A binary that hangs is killed after 30 seconds and yields an empty string, which the
    // caller's libQt6Core check turns into a failure.
    if (!loader.waitForFinished(30'000)) {
        loader.kill();
        loader.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(loader.readAllStandardOutput());
}

struct Replaced
{
    // Maps a library file name to the name to load in its place; the destructor passes an empty
    // map, so each case ends with the real names.
    explicit Replaced(std::map<QByteArray, QByteArray> replacements)
    {
        MediaLibrariesTesting::replaceFiles(std::move(replacements));
    }
    ~Replaced() { MediaLibrariesTesting::replaceFiles({}); }
    Replaced(const Replaced &) = delete;
    Replaced &operator=(const Replaced &) = delete;
};

Track trackAt(const QString &path)
{
    Track track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(path);
    return track;
}

} // namespace

// The application and the harness start without FFmpeg and Chromaprint: the
// loader would spend tens of milliseconds of every start mapping them and
// the hundred libraries they need.
TEST(MediaLibraries, StartingMapsNoMediaLibrary)
{
    // ZELTO_START_BINARIES is a colon-separated list fixed at compile time; empty parts are
    // dropped.
    const QStringList binaries = QStringLiteral(ZELTO_START_BINARIES).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // An empty list would let the test pass without checking anything.
    ASSERT_FALSE(binaries.isEmpty());
    for (const QString &binary : binaries) {
        SCOPED_TRACE(binary.toStdString());
        const QString mapped = loadedAtStart(binary);
        // Seeing Qt in the output proves the loader's list was read, so finding no media library
        // in it means something.
        ASSERT_TRUE(mapped.contains(QStringLiteral("libQt6Core.so"))) << mapped.toStdString();
        const auto match = kMediaLibrary.match(mapped);
        EXPECT_FALSE(match.hasMatch()) << match.captured(0).toStdString();
    }
}

// A library or function that can't be loaded fails the operation that needed
// it with words naming the file, never a crash or an empty success; once the
// file is there again, the next operation loads it.
TEST(MediaLibraries, WhatCantBeLoadedFailsTheOperationThatNeedsIt)
{
    QTemporaryDir dir;
    const QString wav = test::copyFixture(QStringLiteral("tiny.wav"), dir.path());
    // A file name the load is expected not to find, standing for a library that isn't installed.
    const QString missing = QStringLiteral("libzelto-missing.so.0");
    struct Case
    {
        const char *what;
        std::map<QByteArray, QByteArray> replacements;
        std::function<void()> operation;
        LoadError::Kind kind;
        LoadError::Project project;
        QString fileName;
        QString saying;
    };
    // Constructing the decoder is the whole operation; a load failure must throw from there.
    const auto decode = [wav] { AudioDecoder decoder(wav); };
    const auto convert = [wav, &dir] {
        Transcoder::transcodeFile(wav, dir.filePath(QStringLiteral("out.mp3")), OutputFormat::mp3, 128);
    };
    // Must throw when Chromaprint can't be loaded; any return, even an empty one, counts as a
    // failure.
    const auto findPrints = [wav] {
        const auto prints = DuplicateFinder::fingerprints({trackAt(wav), trackAt(wav)}, 2);
        ADD_FAILURE() << "fingerprints returned " << prints.size() << " results without Chromaprint";
    };
    // Each case names the replacement, the operation, and what the error must report: its kind,
    // project, file name and a phrase from its message.
    const Case cases[] = {
        {"decode, libavcodec missing", {{kAvcodec, missing.toUtf8()}}, decode, LoadError::Kind::libraryNotLoaded,
         LoadError::Project::ffmpeg, missing, QStringLiteral("Install FFmpeg’s libraries")},
        // Another library in its place: present, but without the functions.
        {"decode, libavformat without its functions", {{kAvformat, kAvutil}}, decode,
         LoadError::Kind::functionMissing, LoadError::Project::ffmpeg, QString::fromUtf8(kAvutil),
         QStringLiteral("a version Halvorine can’t use")},
        {"convert, libavcodec missing", {{kAvcodec, missing.toUtf8()}}, convert, LoadError::Kind::libraryNotLoaded,
         LoadError::Project::ffmpeg, missing, QStringLiteral("can’t be decoded or converted")},
        {"fingerprint, Chromaprint missing", {{kChromaprint, missing.toUtf8()}},
         [wav] { (void)FingerprintReader::fingerprint(QUrl::fromLocalFile(wav), 120.0); },
         LoadError::Kind::libraryNotLoaded, LoadError::Project::chromaprint, missing,
         QStringLiteral("Sounds can’t be compared")},
        {"duplicates, Chromaprint missing", {{kChromaprint, missing.toUtf8()}}, findPrints,
         LoadError::Kind::libraryNotLoaded, LoadError::Project::chromaprint, missing,
         QStringLiteral("Install Chromaprint’s libraries")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The replacement lasts only for this block; the decode after it runs with the real
            // names.
            const Replaced replaced(c.replacements);
            try {
                c.operation();
                ADD_FAILURE() << "no error";
            } catch (const LoadError &error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(error.project(), c.project);
                EXPECT_EQ(error.fileName(), c.fileName);
                // A function name is given only when the library loaded but lacked a function.
                EXPECT_EQ(error.function().isEmpty(), c.kind == LoadError::Kind::libraryNotLoaded);
                EXPECT_FALSE(error.detail().isEmpty());
                const QString message = error.message();
                // The message quotes the file name between curly quotes.
                EXPECT_TRUE(message.contains(QStringLiteral("“%1”").arg(c.fileName))) << message.toStdString();
                EXPECT_TRUE(message.contains(c.saying)) << message.toStdString();
            }
            // A failed conversion leaves no output file.
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.mp3"))));
            // Only the copied WAV remains, hidden files included, so no temporary or partial file
            // was left behind.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
        // After each failure the same decode loads the library again and succeeds.
        EXPECT_NO_THROW(decode());
    }
    EXPECT_NO_THROW(convert());
    // Conversion and fingerprinting also load their libraries once every name is restored; 44100 ×
    // 2 zero samples are one second of stereo silence at 44100 Hz.
    EXPECT_NO_THROW((void)FingerprintReader::computeFingerprint(std::vector<std::int16_t>(44100 * 2), 44100, 2));
}
