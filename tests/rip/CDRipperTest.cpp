/*
 * Checks the rip layer's user-facing parts: the wording of each RipError, the track file names,
 * the default single-track rip that DiscRipStrategy builds on ripAllTracks, the CDRipper
 * forwarder, and how a rip-strategy kind is named, parsed, built and read back from a stored
 * setting. ListStrategy stands in for a real drive. It makes up one URL per track and counts its
 * calls, so a test can see how often the whole disc was ripped. Coroutines are run to completion
 * through awaitTask, and failures are caught as thrown RipError values.
 */
#include "rip/AIFFRipStrategy.h"
#include "rip/CDRipper.h"
#include "rip/DiscRipStrategy.h"
#include "rip/IOKitRipStrategy.h"
#include "rip/RipStrategyKind.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <QVariant>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;
using CDRipper::RipError;

namespace {

// A strategy that only has ripAllTracks, so ripTrack is the default.
class ListStrategy : public DiscRipStrategy
{
public:
    // count is how many track URLs a rip returns; when an error is set, it is thrown and no URL is
    // returned.
    explicit ListStrategy(int count, std::optional<RipError> error = std::nullopt) : m_count(count), m_error(error) { }
    // Mutable because ripAllTracks is const; it counts whole-disc rips so a test can prove that
    // ripTrack went through ripAllTracks.
    mutable int calls = 0;

    // Ignores the device and the table and writes no files; it only builds destination/trackNN
    // names, e.g. count 3 under /tmp/x gives track01.flac to track03.flac.
    QCoro::Task<QList<QUrl>> ripAllTracks(QString, DiscTOC, QUrl destination, CDRipper::ProgressCallback) const override
    {
        ++calls;
        // The counter is bumped before the throw, so a failing rip still counts as a call.
        if (m_error)
            throw *m_error;
        QList<QUrl> urls;
        for (int i = 0; i < m_count; ++i)
            urls.append(QUrl::fromLocalFile(destination.toLocalFile() + QLatin1Char('/') + CDRipper::trackFileName(i)));
        co_return urls;
    }

private:
    int m_count;
    std::optional<RipError> m_error;
};

} // namespace

TEST(RipError, Messages)
{
    struct Case
    {
        RipError error;
        const char *message;
    };
    // Numeric codes and named constants are mixed in the table. ENOEXEC's reason is a plain
    // lower-case phrase, while an unknown code such as 9999 leaves the bare sentence with no
    // reason.
    const Case cases[] = {
        {RipError::deviceOpenFailed(2), "Could not open raw device: it is no longer there."},
        {RipError::deviceOpenFailed(13), "Could not open raw device: you don’t have permission."},
        {RipError::deviceOpenFailed(ENOMEDIUM), "Could not open raw device: there is no disc in the drive."},
        {RipError::deviceOpenFailed(EAGAIN), "Could not open raw device: the drive is busy; try again in a moment."},
        {RipError::deviceOpenFailed(EINVAL),
         "Could not open raw device: the drive doesn’t accept raw reads; try the “CDDA Filesystem (AIFF)” method."},
        {RipError::deviceOpenFailed(9999), "Could not open raw device."},
        {RipError::deviceOpenFailed(ENOEXEC), "Could not open raw device: exec format error."},
        {RipError::readFailed(5, 12345),
         "Sector read failed at sector 12345: the disk couldn’t be read or written; it may be failing or unplugged."},
        {RipError(RipError::Kind::noAudioTracks), "No audio tracks were found on the disc."},
        {RipError(RipError::Kind::audioReadFailed), "The audio on the disc couldn’t be decoded."},
        {RipError::encoderInitFailed(QStringLiteral("the disk is read-only"), EROFS),
         "The FLAC file couldn’t be created: the disk is read-only."},
        {RipError::encoderWriteFailed(QStringLiteral("the disk is full"), ENOSPC),
         "The FLAC file couldn’t be written: the disk is full."},
        {RipError(RipError::Kind::encoderWriteFailed), "The FLAC file couldn’t be written."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.message));
        // Every one a sentence, without the system's numbers or names.
        EXPECT_TRUE(c.error.message().endsWith(u'.'));
        EXPECT_FALSE(c.error.message().contains(QStringLiteral("errno")));
        // The exception_ptr route must give the same text as message(), so a caller holding only a
        // captured exception shows the same wording.
        EXPECT_EQ(CDRipper::errorMessage(std::make_exception_ptr(c.error)), QString::fromUtf8(c.message));
    }
    // The index is zero-based, and the number is padded to two digits but not capped: 0 gives
    // track01, 9 gives track10, 99 gives track100.
    EXPECT_EQ(CDRipper::trackFileName(0), QStringLiteral("track01.flac"));
    EXPECT_EQ(CDRipper::trackFileName(9), QStringLiteral("track10.flac"));
    EXPECT_EQ(CDRipper::trackFileName(99), QStringLiteral("track100.flac"));
}

TEST(DiscRipStrategy, DefaultRipTrackRipsTheWholeDiscAndPicksOne)
{
    // Three tracks, so the valid indices are 0 to 2; index 1 maps to track02.flac.
    const auto strategy = std::make_shared<ListStrategy>(3);
    const QUrl dest = QUrl::fromLocalFile(QStringLiteral("/tmp/x"));
    EXPECT_EQ(awaitTask(strategy->ripTrack(QStringLiteral("sr0"), {}, 1, dest, {})),
              QUrl::fromLocalFile(QStringLiteral("/tmp/x/track02.flac")));
    try {
        // Index 3 is one past the three ripped URLs.
        awaitTask(strategy->ripTrack(QStringLiteral("sr0"), {}, 3, dest, {}));
        FAIL() << "index past the ripped tracks";
    } catch (const RipError &error) {
        EXPECT_EQ(error.kind(), RipError::Kind::noAudioTracks);
    }
    EXPECT_EQ(strategy->calls, 2);  // the whole disc was ripped before the index was refused

    // The forwarder gives exactly the strategy's list and its error.
    EXPECT_EQ(awaitTask(CDRipper::ripAllTracks(QStringLiteral("sr0"), {}, dest, strategy, {})).size(), 3);
    // Zero tracks and a read error; the error the forwarder throws must compare equal to the one
    // the strategy threw.
    const auto failing = std::make_shared<ListStrategy>(0, RipError::readFailed(5, 99));
    try {
        awaitTask(CDRipper::ripAllTracks(QStringLiteral("sr0"), {}, dest, failing, {}));
        FAIL() << "no error";
    } catch (const RipError &error) {
        EXPECT_EQ(error, RipError::readFailed(5, 99));
    }
}

TEST(RipStrategyKind, RawValuesNamesAndTheSetting)
{
    // allRipStrategyKinds has a fixed order: iokit first, then aiff.
    EXPECT_EQ(allRipStrategyKinds[0], RipStrategyKind::iokit);
    EXPECT_EQ(allRipStrategyKinds[1], RipStrategyKind::aiff);
    EXPECT_EQ(toString(RipStrategyKind::iokit), QStringLiteral("iokit"));
    EXPECT_EQ(toString(RipStrategyKind::aiff), QStringLiteral("aiff"));
    EXPECT_EQ(displayName(RipStrategyKind::iokit), QStringLiteral("Direct (raw sectors)"));
    EXPECT_EQ(displayName(RipStrategyKind::aiff), QStringLiteral("CDDA Filesystem (AIFF)"));
    // Only the exact lower-case raw values parse; the loop below shows there is no case folding or
    // trimming.
    EXPECT_EQ(ripStrategyKindFromString(QStringLiteral("aiff")), RipStrategyKind::aiff);
    EXPECT_EQ(ripStrategyKindFromString(QStringLiteral("iokit")), RipStrategyKind::iokit);
    for (const char *raw : {"AIFF", "", "IOKit", " aiff"})
        EXPECT_EQ(ripStrategyKindFromString(QString::fromLatin1(raw)), std::nullopt) << raw;
    // makeStrategy returns the matching concrete class, checked through dynamic_cast.
    EXPECT_NE(dynamic_cast<const IOKitRipStrategy *>(makeStrategy(RipStrategyKind::iokit).get()), nullptr);
    EXPECT_NE(dynamic_cast<const AIFFRipStrategy *>(makeStrategy(RipStrategyKind::aiff).get()), nullptr);

    struct Case
    {
        std::optional<const char *> stored;
        RipStrategyKind expected;
    };
    // A missing, empty or unrecognised stored value falls back to iokit; only the exact string
    // aiff selects the AIFF method.
    for (const auto &c : {Case{std::nullopt, RipStrategyKind::iokit}, Case{"aiff", RipStrategyKind::aiff},
                          Case{"AIFF", RipStrategyKind::iokit}, Case{"iokit", RipStrategyKind::iokit},
                          Case{"", RipStrategyKind::iokit}}) {
        // A missing setting is modelled as an invalid QVariant, which is not the same as an empty
        // string.
        const QVariant stored = c.stored ? QVariant(QString::fromLatin1(*c.stored)) : QVariant();
        EXPECT_EQ(ripStrategyFromSetting(stored), c.expected) << (c.stored ? *c.stored : "(missing)");
    }
}
