/*
 * Tests DeviceCopies' encoding of a device's list of copies. It checks that encode and decode
 * round-trip, and that names being written travel beside the copies. It also checks that decode
 * keeps only valid entries of a version 1 object and returns nothing for any other document.
 */
#include "sync/DeviceCopies.h"

#include <gtest/gtest.h>

using namespace zelto;

namespace {

const QUuid kTrack = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));

TEST(DeviceCopies, WhatIsWrittenReadsBackAlike)
{
    // Fields run path, track, size, modified, format, bit rate, device size. The first copy has a
    // non-ASCII name with quotes and a large modified value; the second is a transcode with a
    // negative modified value and a device size unlike its size.
    const QList<DeviceCopies::Copy> copies{
        {QString::fromUtf8("Music/Caf\u00e9/01 \"Song\".flac"), kTrack, 11402, 1'700'000'000'123'456'789,
         OutputFormat::keepSource, 0, 11402},
        {QStringLiteral("Music/A/02 B.m4a"), kTrack, 5, -1, OutputFormat::aac, 256, 9},
    };
    EXPECT_EQ(DeviceCopies::decode(DeviceCopies::encode(copies)), copies);
    // An empty list round-trips to an empty list, not to nothing.
    EXPECT_EQ(DeviceCopies::decode(DeviceCopies::encode({})), QList<DeviceCopies::Copy>{});

    // Names being written go beside the copies, where a reader that knows
    // only the copies finds nothing it would take for one.
    const QStringList writing{QStringLiteral("Music/Band - Song.mp3"), QString::fromUtf8("Music/Caf\u00e9.flac")};
    const QByteArray encoded = DeviceCopies::encode(copies, writing);
    QStringList read;
    EXPECT_EQ(DeviceCopies::decode(encoded, &read), copies);
    EXPECT_EQ(read, writing);
    // The writing list is appended after the copies: the plain encoding minus its closing brace,
    // plus the key, is the prefix.
    EXPECT_TRUE(encoded.startsWith(DeviceCopies::encode(copies).chopped(1) + ",\"writing\":["));
}

TEST(DeviceCopies, OnlyWholeEntriesOfAListOfOursAreRead)
{
    const QByteArray good =
        R"({"path":"M/a.mp3","track":"AAAAAAAA-0000-0000-0000-000000000001","size":1,"modified":2,"deviceSize":3)";
    struct Case
    {
        const char *name;
        QByteArray json;
        std::optional<qsizetype> entries;   // nothing: not a list of ours
    };
    // entries is how many copies survive. A bad entry is dropped on its own, while a bad document
    // gives no list. A keepSource copy must have no bit rate, and a transcode needs both format
    // and bit rate.
    const Case cases[] = {
        {"a copy", R"({"version":1,"copies":[)" + good + "}]}", 1},
        {"unknown keys and values", R"({"version":1,"x":{"copies":[1]},"copies":[)" + good + R"(,"y":[[{}]]}]})", 1},
        {"names being written, and ones that are no names", R"({"version":1,"copies":[)" + good + R"(}],"writing":["a",1,"/etc/x",{"path":"b"}]})", 1},
        {"a transcode", R"({"version":1,"copies":[)" + good + R"(,"format":"mp3","bitrate":320}]})", 1},
        {"no track", R"({"version":1,"copies":[{"path":"a","size":1,"modified":2,"deviceSize":3}]})", 0},
        {"a track that is no id", R"({"version":1,"copies":[{"path":"a","track":"x","size":1,"modified":2,"deviceSize":3}]})", 0},
        {"a negative size", R"({"version":1,"copies":[{"path":"a","track":"AAAAAAAA-0000-0000-0000-000000000001","size":-1,"modified":2,"deviceSize":3}]})", 0},
        {"an absolute path", R"({"version":1,"copies":[{"path":"/etc/x","track":"AAAAAAAA-0000-0000-0000-000000000001","size":1,"modified":2,"deviceSize":3}]})", 0},
        {"a copy with a bit rate", R"({"version":1,"copies":[)" + good + R"(,"bitrate":320}]})", 0},
        {"a transcode without one", R"({"version":1,"copies":[)" + good + R"(,"format":"aac"}]})", 0},
        {"an unknown format", R"({"version":1,"copies":[)" + good + R"(,"format":"keepSource","bitrate":1}]})", 0},
        {"another version", R"({"version":2,"copies":[)" + good + "}]}", std::nullopt},
        {"no version", R"({"copies":[)" + good + "}]}", std::nullopt},
        {"a list at the top", R"([{"version":1}])", std::nullopt},
        {"cut short", R"({"version":1,"copies":[)" + good, std::nullopt},
        {"nested deep", QByteArray(R"({"version":1,"x":)") + QByteArray(64, '[') + QByteArray(64, ']') + "}",
         std::nullopt},
        {"not UTF-8", "{\"version\":1,\"copies\":[{\"path\":\"\xff\"}]}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto copies = DeviceCopies::decode(c.json);
        // ASSERT ends the whole test on a mismatch, since the size check below needs a list.
        ASSERT_EQ(copies.has_value(), c.entries.has_value());
        if (copies) {
            EXPECT_EQ(copies->size(), *c.entries);
        }
    }
}

} // namespace
