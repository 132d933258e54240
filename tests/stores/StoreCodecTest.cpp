/*
 * Checks the JSON codec for the library's stores: tracks, playlists, smart playlists, device
 * profiles and the podcast store of podcasts and episodes, along with the string escapers and the
 * compact URL holders it builds on. Most tests pin the exact encoded bytes against a golden
 * string, then decode those bytes and compare them with the records in memory, so the encoder and
 * decoder are checked as a pair. Bad input comes from tables built with the Obj helper, which
 * edits one key of a minimal valid record at a time; a case without a check must make the whole
 * decode throw StoreCodecError. Large generated stores exercise the piecewise parser, the
 * streaming writers and the sharing of repeated texts.
 */
#include "records/TrackLocation.h"
#include "stores/StoreCodec.h"
#include "stores/StoreJson.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace zelto;
using namespace Qt::StringLiterals;

namespace zelto {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the same namespace as
// TrackLocation. Failure messages then show the encoded text and whether the location is held as a
// bare path (non-null compactPath) or as a full URL.
void PrintTo(const TrackLocation &location, std::ostream *out)
{
    *out << location.toEncoded().toStdString() << (location.compactPath().isNull() ? " (as a URL)" : " (as a path)");
}
} // namespace zelto

namespace {

// Fixed identifiers keep the golden bytes stable. The encoder writes UUIDs in upper case without
// braces, as the expected strings below show, so these literals are spelled the way they will
// appear in the output.
const QUuid kTrackID(QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
const QUuid kOtherID(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B"));
const QUuid kPodcastID(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// A JSON object built key by key, so each bad-input case states only what it
// changes. Values are raw JSON text.
struct Obj
{
    // Pairs are kept in insertion order because json() writes them in this order and several tests
    // compare bytes. A key can appear twice only through plus().
    std::vector<std::pair<std::string, std::string>> kv;

    // Returns an edited copy and leaves the base untouched, so a single base can seed many cases.
    // An existing key keeps its position and only its value changes; for example,
    // base.set("title", "5") still puts title third. A new key is appended at the end.
    Obj set(const std::string &k, const std::string &v) const
    {
        Obj o = *this;
        for (auto &[key, value] : o.kv) {
            if (key == k) {
                value = v;
                return o;
            }
        }
        o.kv.emplace_back(k, v);
        return o;
    }
    // Removes every entry with that key, which is how the missing-required-key cases are built.
    Obj without(const std::string &k) const
    {
        Obj o = *this;
        std::erase_if(o.kv, [&](const auto &p) { return p.first == k; });
        return o;
    }
    // Appends without checking for the key, so the JSON text holds the key twice. The decoder must
    // then keep the later value.
    Obj plus(const std::string &k, const std::string &v) const // repeats a key
    {
        Obj o = *this;
        o.kv.emplace_back(k, v);
        return o;
    }
    // Values are pasted in as raw JSON text and keys are not escaped, so callers pass string
    // values with their quotes. For example, {{"a","1"},{"b","\"x\""}} gives {"a":1,"b":"x"}.
    [[nodiscard]] std::string json() const
    {
        std::string s = "{";
        for (const auto &[k, v] : kv)
            s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
        return s + "}";
    }
    // Track, playlist, smart playlist and device profile files are top-level arrays of records, so
    // a single record is wrapped as a one-element array.
    [[nodiscard]] QByteArray array() const { return QByteArray::fromStdString("[" + json() + "]"); }
};

// These eleven keys are what the encoder writes for a track with no optional fields, in its own
// order and with "/" written as "\/". The no-optionals test compares this text with encoder output
// byte for byte, so spelling and order here must match the writer exactly.
Obj minimalTrack()
{
    return Obj{{{"id", R"("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")"},
                {"url", R"("file:\/\/\/m\/a.mp3")"},
                {"title", R"("")"},
                {"artist", R"("")"},
                {"albumArtist", R"("")"},
                {"album", R"("")"},
                {"genre", R"("")"},
                {"duration", "0"},
                {"format", R"("mp3")"},
                {"dateAdded", "-1.5"},
                {"customTags", "{}"}}};
}

// Every optional field is set, so the golden test covers all twenty keys. The non-ASCII letters in
// the path check percent-encoding of the URL against the raw UTF-8 of the same letters in the text
// fields.
Track fullTrack()
{
    Track t;
    t.id = kTrackID;
    t.url = QUrl::fromLocalFile(QStringLiteral("/home/ann/Music/Björk/Début/01 Human Behaviour.flac"));
    t.title = QStringLiteral("Human Behaviour");
    t.artist = QStringLiteral("Björk");
    t.albumArtist = QStringLiteral("Björk");
    t.album = QStringLiteral("Début");
    t.genre = QStringLiteral("Electronic/Pop");
    t.year = 1993;
    t.trackNumber = 1;
    t.discNumber = 1;
    t.duration = 252.4;
    t.format = AudioFormat::flac;
    t.bitrate = 1024;
    t.sampleRate = 44100;
    t.dateAdded = 700000000.123;
    t.externalID = QStringLiteral("d8f4e1b2-0000-4000-8000-000000000001");
    t.releaseMBID = QStringLiteral("r-1");
    t.releaseGroupMBID = QStringLiteral("rg-1");
    t.bpm = 120;
    // The tags hold a quote, a newline, control character 0x1f, a slash in a key, a backslash and
    // a character outside the BMP, which covers every escaping branch. The golden string lists
    // "a/b" before "mood" even though it is inserted second, so tags are written in key order.
    t.customTags = {{QStringLiteral("mood"), QStringLiteral("say \"hi\"\n\x1f")}, {QStringLiteral("a/b"), u"x\\😀"_s}};
    return t;
}

} // namespace

TEST(StoreCodec, TrackGoldenBytes)
{
    const QByteArray expected = QByteArray(
        R"json([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B",)json"
        R"json("url":"file:\/\/\/home\/ann\/Music\/Bj%C3%B6rk\/D%C3%A9but\/01%20Human%20Behaviour.flac",)json"
        R"json("title":"Human Behaviour","artist":"Björk","albumArtist":"Björk","album":"Début",)json"
        R"json("genre":"Electronic\/Pop","year":1993,"trackNumber":1,"discNumber":1,"duration":252.4,)json"
        R"json("format":"flac","bitrate":1024,"sampleRate":44100,"dateAdded":700000000.123,)json"
        R"json("externalID":"d8f4e1b2-0000-4000-8000-000000000001","releaseMBID":"r-1",)json"
        R"json("releaseGroupMBID":"rg-1","bpm":120,"customTags":{"a\/b":"x\\😀","mood":"say \"hi\"\n\u001f"}}])json");
    EXPECT_EQ(StoreCodec::encodeTracks({fullTrack()}), expected);
    // Decoding the golden bytes has to reproduce fullTrack() exactly, so Track equality covers
    // every stored field.
    EXPECT_EQ(StoreCodec::decodeTracks(expected), QList<Track>{fullTrack()});
}

TEST(StoreCodec, TrackWithoutOptionalsHasElevenKeysAndRoundTrips)
{
    Track t;
    t.id = kTrackID;
    t.url = QUrl(QStringLiteral("file:///m/a.mp3"));
    t.format = AudioFormat::mp3;
    t.dateAdded = -1.5;
    const QByteArray encoded = StoreCodec::encodeTracks({t});
    // Absent optionals are left out instead of being written as null, while customTags is written
    // as {} even when it is empty.
    EXPECT_EQ(encoded, minimalTrack().array());
    EXPECT_EQ(StoreCodec::decodeTracks(encoded), QList<Track>{t});

    // Artwork lives in memory only: it is not written, so it does not come back.
    Track withArt = t;
    withArt.artworkData = QByteArray("png");
    EXPECT_EQ(StoreCodec::encodeTracks({withArt}), encoded);
    // Track equality includes artworkData, so the decoded track, which has none, must compare
    // unequal to the copy that carries artwork.
    EXPECT_NE(StoreCodec::decodeTracks(encoded).first(), withArt);
}

TEST(StoreCodec, NonFiniteNumbersFailTheEncodeInsteadOfWritingBadJSON)
{
    // NaN and both infinities are tried on each double field in turn, since JSON has no literal
    // for any of them.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        // Starting from a decoded minimal track keeps every other field valid. Duration is reset
        // to 1 before dateAdded is spoiled, so exactly one field is bad in each throw.
        Track t = StoreCodec::decodeTracks(minimalTrack().array()).first();
        t.duration = bad;
        EXPECT_THROW((void)StoreCodec::encodeTracks({t}), StoreCodecError);
        t.duration = 1;
        t.dateAdded = bad;
        EXPECT_THROW((void)StoreCodec::encodeTracks({t}), StoreCodecError);
    }
    Episode e;
    e.duration = std::nan("");
    // The podcast store encoder checks its doubles as well, here the duration of an otherwise
    // default episode.
    EXPECT_THROW((void)StoreCodec::encodePodcastStore({}, {e}), StoreCodecError);
}

// formatDouble must give the shortest text that reads back to the same double. Integral values
// have no ".0". Values below 1e-4 switch to exponent form with at least two exponent digits
// (0.00001 gives "1e-05"). 2^53 is still written in full, while 2^55 (0x1.0p54 * 2) becomes
// "3.602879701896397e+16". The smallest subnormal gives "5e-324".
TEST(StoreCodec, DoublesAreWrittenInShortestFormAndReadBackExactly)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {0.0, "0"},          {700000000.0, "700000000"}, {700000000.123, "700000000.123"}, {-1.5, "-1.5"},
        {0.1, "0.1"},        {0.0001, "0.0001"},         {0.00001, "1e-05"},                {1e-300, "1e-300"},
        {252.4, "252.4"},    {9007199254740992.0, "9007199254740992"},
        {0x1.0p54 * 2, "3.602879701896397e+16"},         {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},  {123456.789e3, "123456789"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StoreCodec::formatDouble(c.value), QByteArray(c.text));
    }

    // Dates survive a store round trip bit for bit.
    QRandomGenerator rng(42);
    QList<Track> tracks;
    Track base = StoreCodec::decodeTracks(minimalTrack().array()).first();
    for (int i = 0; i < 5000; ++i) {
        Track t = base;
        quint64 bits = rng.generate64();
        // Copying random bits straight into the double covers every exponent, subnormals and
        // negative zero. Non-finite patterns are replaced with 0 because the encoder would throw
        // on them.
        std::memcpy(&t.dateAdded, &bits, sizeof bits);
        if (!std::isfinite(t.dateAdded))
            t.dateAdded = 0;
        // generateDouble is in [0, 1) and bounded(-8, 12) picks an exponent from -8 to 11, so
        // durations range from tiny fractions to about 1e11.
        t.duration = rng.generateDouble() * std::pow(10.0, rng.bounded(-8, 12));
        tracks.append(t);
    }
    const QList<Track> back = StoreCodec::decodeTracks(StoreCodec::encodeTracks(tracks));
    ASSERT_EQ(back.size(), tracks.size());
    for (int i = 0; i < tracks.size(); ++i) {
        // The comparison uses memcmp instead of ==, so -0.0 must come back as -0.0 and not merely
        // compare equal to 0.0.
        ASSERT_EQ(std::memcmp(&back[i].dateAdded, &tracks[i].dateAdded, sizeof(double)), 0) << i;
        ASSERT_EQ(back[i].duration, tracks[i].duration) << i;
    }
}

TEST(StoreCodec, TrackInputTable)
{
    const Obj base = minimalTrack();
    const QByteArray valid = base.array();
    // A hundred thousand nested brackets must produce a StoreCodecError from the depth limit, both
    // as the whole file and, in a later case, under an unknown key.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The deepest an ignored value may nest: 64 levels with the array and the track.
    const std::string deepest = std::string(62, '[') + std::string(62, ']');

    struct Case
    {
        const char *name;
        QByteArray json;
        std::function<void(const Track &)> check; // empty: the whole file must fail
    };
    // The first group of cases must fail the whole file and the later ones must decode to one
    // track. Each bad case changes one key of the valid base, so the key it names is the one that
    // is rejected.
    const Case cases[] = {
        {"0-byte file", QByteArray(), {}},
        {"truncated", valid.left(valid.size() / 2), {}},
        {"trailing garbage", valid + "x", {}},
        {"NUL byte after the array", valid + QByteArray(1, '\0'), {}},
        {"top level is an object", QByteArray::fromStdString(base.json()), {}},
        {"element is not an object", "[1]", {}},
        {"deeply nested arrays", QByteArray::fromStdString(deep), {}},
        {"invalid UTF-8", base.set("title", "\"\xff\xfe\"").array(), {}},
        {"overlong UTF-8", base.set("title", "\"\xc0\xaf\"").array(), {}},
        {"NaN literal", base.set("duration", "NaN").array(), {}},
        {"huge duration", base.set("duration", "1e400").array(), {}},
        {"huge integer", base.set("year", "99999999999999999999").array(), {}},
        {"integer just past Int64", base.set("year", "9223372036854775808").array(), {}},
        // The number a track's compact field keeps for "absent".
        {"lowest Int64", base.set("year", "-9223372036854775808").array(), {}},
        {"lowest Int64 with an exponent", base.set("bpm", "-9.223372036854775808e18").array(), {}},
        {"fractional integer", base.set("year", "1993.5").array(), {}},
        {"integer as string", base.set("year", "\"1993\"").array(), {}},
        {"title as number", base.set("title", "5").array(), {}},
        {"duration as string", base.set("duration", "\"1\"").array(), {}},
        {"customTags as array", base.set("customTags", "[]").array(), {}},
        {"customTags value not a string", base.set("customTags", R"({"a":1})").array(), {}},
        {"missing required key", base.without("duration").array(), {}},
        {"null required value", base.set("title", "null").array(), {}},
        {"format m4a", base.set("format", "\"m4a\"").array(), {}},
        {"empty URL", base.set("url", "\"\"").array(), {}},
        {"URL with spaces", base.set("url", "\"file:///a b.mp3\"").array(), {}},
        {"UUID in braces", base.set("id", "\"{6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B}\"").array(), {}},
        {"UUID too short", base.set("id", "\"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5\"").array(), {}},
        {"UUID not hex", base.set("id", "\"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5G\"").array(), {}},
        {"one bad element fails the file", QByteArray::fromStdString("[" + base.json() + "," +
                                                                     base.set("format", "\"aiff\"").json() + "]"),
         {}},

        {"lower-case UUID", base.set("id", "\"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b\"").array(),
         [](const Track &t) { EXPECT_EQ(t.id, kTrackID); }},
        {"nil UUID", base.set("id", "\"00000000-0000-0000-0000-000000000000\"").array(),
         [](const Track &t) { EXPECT_TRUE(t.id.isNull()); }},
        {"duplicate key keeps the last", base.plus("title", "\"second\"").array(),
         [](const Track &t) { EXPECT_EQ(t.title, u"second"); }},
        {"unknown key nested too deep", base.set("extra", deep).array(), {}},
        {"unknown keys ignored, even deeply nested ones", base.set("extra", deepest).array(),
         [](const Track &t) { EXPECT_EQ(t.id, kTrackID); }},
        {"customTags absent", base.without("customTags").array(),
         [](const Track &t) { EXPECT_TRUE(t.customTags.isEmpty()); }},
        {"optionals null", base.set("year", "null").set("customTags", "null").set("bpm", "null").array(),
         [](const Track &t) {
             // Optional fields read null the same way they read an absent key: year and bpm are
             // disengaged and customTags is empty.
             EXPECT_FALSE(t.year);
             EXPECT_FALSE(t.bpm);
             EXPECT_TRUE(t.customTags.isEmpty());
         }},
        {"integral number with fraction digits", base.set("year", "1993.0").array(),
         [](const Track &t) { EXPECT_EQ(t.year, 1993); }},
        {"Int64 extremes a track holds",
         base.set("year", "-9223372036854775807").set("bpm", "9223372036854775807").array(),
         [](const Track &t) {
             // -9223372036854775807 is the lowest value a track accepts. One below it, the lowest
             // Int64, is rejected in the table above, whether it is written in plain digits or
             // with an exponent.
             EXPECT_EQ(t.year, std::numeric_limits<qint64>::min() + 1);
             EXPECT_EQ(t.bpm, std::numeric_limits<qint64>::max());
         }},
        {"escaped text", base.set("title", R"("a\/b \u00e9\ud83d\ude00\n")").array(),
         [](const Track &t) { EXPECT_EQ(t.title, u"a/b é😀\n"_s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a check must make decodeTracks throw; any other outcome fails the case.
        if (!c.check) {
            EXPECT_THROW((void)StoreCodec::decodeTracks(c.json), StoreCodecError);
        } else {
            QList<Track> tracks;
            // ASSERT returns from the whole test, so a wrongly rejected case also skips the cases
            // after it. SCOPED_TRACE still names the one that failed.
            ASSERT_NO_THROW(tracks = StoreCodec::decodeTracks(c.json));
            ASSERT_EQ(tracks.size(), 1);
            c.check(tracks.first());
        }
    }
}

// Absent, zero, empty and extreme values of the optional fields each come
// back as they were and are written again byte for byte.
TEST(StoreCodec, TrackOptionalsRoundTripByteForByte)
{
    const Obj base = minimalTrack();
    const struct
    {
        const char *name;
        Obj track;
    } cases[] = {
        {"all absent", base},
        {"numbers zero", base.set("year", "0").set("trackNumber", "0").set("discNumber", "0").set("bitrate", "0")
                             .set("sampleRate", "0").set("bpm", "0")},
        {"numbers at the extremes",
         base.set("year", "-9223372036854775807").set("trackNumber", "9223372036854775807").set("discNumber", "-1")
             .set("bitrate", "1").set("bpm", "-9223372036854775806")},
        {"texts empty", base.set("externalID", R"("")").set("releaseMBID", R"("")").set("releaseGroupMBID", R"("")")},
        {"one text empty, one set", base.set("externalID", R"("")").set("releaseGroupMBID", R"("rg")")},
    };
    // Keys in the order the store writes them.
    const auto ordered = [](Obj o) {
        // The encoder's key order for a track. It matters because the bytes are re-encoded and
        // compared at the end of each case.
        static const char *const order[] = {"id", "url", "title", "artist", "albumArtist", "album", "genre", "year",
                                            "trackNumber", "discNumber", "duration", "format", "bitrate",
                                            "sampleRate", "dateAdded", "externalID", "releaseMBID",
                                            "releaseGroupMBID", "bpm", "customTags"};
        Obj out;
        // Keys missing from this list would be dropped. Every key the cases set appears in it.
        for (const char *key : order) {
            for (const auto &[k, v] : o.kv) {
                if (k == key)
                    out.kv.emplace_back(k, v);
            }
        }
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray json = ordered(c.track).array();
        const QList<Track> tracks = StoreCodec::decodeTracks(json);
        ASSERT_EQ(tracks.size(), 1);
        // Decoding and then encoding must reproduce the input exactly, so values such as 0 or an
        // empty string must not collapse into "absent".
        EXPECT_EQ(StoreCodec::encodeTracks(tracks), json);
        const Track &t = tracks.first();
        const auto has = [&c](const char *key) {
            return std::any_of(c.track.kv.begin(), c.track.kv.end(), [key](const auto &p) { return p.first == key; });
        };
        // A key present with value 0 or "" must give an engaged optional, and a missing key must
        // not.
        EXPECT_EQ(t.year.has_value(), has("year"));
        EXPECT_EQ(t.bpm.has_value(), has("bpm"));
        EXPECT_EQ(t.externalID.has_value(), has("externalID"));
        EXPECT_EQ(t.releaseMBID.has_value(), has("releaseMBID"));
    }

    // Set in memory: a present empty text made from a null QString is still present.
    Track t = StoreCodec::decodeTracks(base.array()).first();
    t.externalID = QString();
    t.year = 0;
    // An engaged optional holding a null QString is written as an empty string and comes back
    // engaged. A year of 0 likewise survives as a value.
    const Track back = StoreCodec::decodeTracks(StoreCodec::encodeTracks({t})).first();
    EXPECT_EQ(back, t);
    EXPECT_TRUE(back.externalID.has_value());
    EXPECT_EQ(back.year, 0);
}

TEST(StoreCodec, PlaylistGoldenBytesAndRules)
{
    // Initializers follow the order id, name, trackIDs, dateCreated, dateModified. The duplicate
    // ID in trackIDs must be written and read back in place, so a playlist's list is ordered and
    // keeps repeats.
    Playlist p{kTrackID, QStringLiteral("Road trip / night"), {kOtherID, kTrackID, kOtherID}, 700000000, 700000100.5};
    const QByteArray expected(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"Road trip \/ night",)"
                              R"("trackIDs":["0A1B2C3D-0000-4000-8000-00000000000B",)"
                              R"("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","0A1B2C3D-0000-4000-8000-00000000000B"],)"
                              R"("dateCreated":700000000,"dateModified":700000100.5}])");
    EXPECT_EQ(StoreCodec::encodePlaylists({p}), expected);
    EXPECT_EQ(StoreCodec::decodePlaylists(expected), QList<Playlist>{p});

    // The lower-case id checks that playlists accept lower-case UUIDs, as tracks do.
    const Obj base{{{"id", R"("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b")"},
                    {"name", R"("n")"},
                    {"trackIDs", "[]"},
                    {"dateCreated", "0"},
                    {"dateModified", "0"}}};
    EXPECT_EQ(StoreCodec::decodePlaylists(base.array()).first().id, kTrackID);
    // Every playlist key is required: dropping any one of the five fails the decode, and no
    // defaults are filled in.
    for (const char *key : {"id", "name", "trackIDs", "dateCreated", "dateModified"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW((void)StoreCodec::decodePlaylists(base.without(key).array()), StoreCodecError);
    }
    // Each element of trackIDs must parse as a UUID, or the whole file fails.
    EXPECT_THROW((void)StoreCodec::decodePlaylists(base.set("trackIDs", R"(["x"])").array()), StoreCodecError);
}

TEST(StoreCodec, SmartPlaylistSetsAreWrittenSortedAndReadAsSets)
{
    SmartPlaylist s;
    s.id = kTrackID;
    s.name = QStringLiteral("Mix");
    // The sets are written in case-sensitive code-unit order, so the upper-case name comes first,
    // then the name starting with a Z-with-diaeresis, then the lower-case spelling. The decades
    // come out as 1980, 1990.
    s.filterArtists = {QStringLiteral("Zoë"), QStringLiteral("ABBA"), QStringLiteral("abba")};
    s.filterGenres = {QStringLiteral("Rock"), QStringLiteral("Jazz")};
    s.filterDecades = {1990, 1980};
    s.dateCreated = 1;
    s.dateModified = 2.25;
    const QByteArray expected(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"Mix",)"
                              R"("filterArtists":["ABBA","Zoë","abba"],"filterGenres":["Jazz","Rock"],)"
                              R"("filterDecades":[1980,1990],"dateCreated":1,"dateModified":2.25}])");
    EXPECT_EQ(StoreCodec::encodeSmartPlaylists({s}), expected);

    // The input holds duplicates in any order. Reading it must yield the same sets, so repeats
    // collapse and order is ignored.
    const QByteArray unordered(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"Mix",)"
                               R"("filterArtists":["abba","Zoë","ABBA","Zoë"],"filterGenres":["Rock","Jazz"],)"
                               R"("filterDecades":[1990,1980,1990],"dateCreated":1,"dateModified":2.25}])");
    EXPECT_EQ(StoreCodec::decodeSmartPlaylists(unordered), QList<SmartPlaylist>{s});

    SmartPlaylist empty;
    empty.id = kTrackID;
    const QByteArray emptyJson = StoreCodec::encodeSmartPlaylists({empty});
    // Empty sets are still written as [] instead of being left out.
    EXPECT_TRUE(emptyJson.contains(R"("filterArtists":[],"filterGenres":[],"filterDecades":[])"));
    EXPECT_EQ(StoreCodec::decodeSmartPlaylists(emptyJson), QList<SmartPlaylist>{empty});
    // The missing filterDecades key must fail the decode, so all three filter lists are required
    // on read.
    EXPECT_THROW((void)StoreCodec::decodeSmartPlaylists(
                     R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"","filterArtists":[],)"
                     R"("filterGenres":[],"dateCreated":0,"dateModified":0}])"),
                 StoreCodecError);
}

TEST(StoreCodec, DeviceProfileGoldenBytesAndDefaults)
{
    DeviceProfile p;
    p.id = kTrackID;
    p.name = QStringLiteral("Walkman");
    p.rootPath = QStringLiteral("/media/ann/WALKMAN");
    p.syncScope = SyncScope::selectedPlaylists;
    p.playlistIDs = {kOtherID};
    p.manualTrackIDs = {kTrackID};
    p.outputFormat = OutputFormat::mp3;
    p.transcodeBitrate = 256;
    p.folderStructure = FolderStructure::flat;
    p.syncPlaylists = true;
    p.syncPodcasts = false;
    // podcastConfigs is written as a flat array that alternates a UUID and an {"enabled":...}
    // object. The golden bytes show the entries in ascending key order, not in initializer order.
    p.podcastConfigs = {{kPodcastID, {false}}, {kOtherID, {true}}};
    const QByteArray expected(
        R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","name":"Walkman","rootPath":"\/media\/ann\/WALKMAN",)"
        R"("syncScope":"selectedPlaylists","playlistIDs":["0A1B2C3D-0000-4000-8000-00000000000B"],)"
        R"("smartPlaylistIDs":[],"manualTrackIDs":["6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"],)"
        R"("outputFormat":"mp3","transcodeBitrate":256,"folderStructure":"flat","syncPlaylists":true,)"
        R"("syncPodcasts":false,"podcastConfigs":["0A1B2C3D-0000-4000-8000-00000000000B",{"enabled":true},)"
        R"("11111111-2222-4333-8444-555555555555",{"enabled":false}],"musicFolder":"Music",)"
        R"("podcastsFolder":"Podcasts","playlistsFolder":"Playlists"}])");
    EXPECT_EQ(StoreCodec::encodeDeviceProfiles({p}), expected);
    EXPECT_EQ(StoreCodec::decodeDeviceProfiles(expected), QList<DeviceProfile>{p});

    // A profile from before the last six keys existed.
    const Obj old{{{"id", R"("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")"},
                   {"name", R"("Old")"},
                   {"rootPath", R"("\/media\/x")"},
                   {"syncScope", R"("fullLibrary")"},
                   {"playlistIDs", "[]"},
                   {"outputFormat", R"("keepSource")"},
                   {"transcodeBitrate", "320"},
                   {"folderStructure", R"("artistAlbumTrack")"},
                   {"syncPlaylists", "false"},
                   {"syncPodcasts", "true"}}};
    // A missing key and an explicit null for smartPlaylistIDs and podcastConfigs both read as
    // empty. The folder names and manualTrackIDs take their defaults.
    for (const Obj &o : {old, old.set("smartPlaylistIDs", "null").set("podcastConfigs", "null")}) {
        const DeviceProfile d = StoreCodec::decodeDeviceProfiles(o.array()).first();
        EXPECT_TRUE(d.smartPlaylistIDs.isEmpty());
        EXPECT_TRUE(d.manualTrackIDs.isEmpty());
        EXPECT_TRUE(d.podcastConfigs.isEmpty());
        EXPECT_EQ(d.musicFolder, u"Music");
        EXPECT_EQ(d.podcastsFolder, u"Podcasts");
        EXPECT_EQ(d.playlistsFolder, u"Playlists");
        EXPECT_FALSE(d.syncPlaylists);
    }
    // Each bad variant changes one key of the old profile: an unknown enum name, a missing
    // required number, null where a value is required, a config pair with no "enabled" or no value
    // object, a bool written as 1, and a non-UUID list element.
    const std::pair<const char *, Obj> bad[] = {
        {"unknown scope", old.set("syncScope", R"("everything")")},
        {"missing bitrate", old.without("transcodeBitrate")},
        {"null required", old.set("name", "null")},
        {"config without enabled", old.set("podcastConfigs", R"(["11111111-2222-4333-8444-555555555555",{}])")},
        {"config key without value", old.set("podcastConfigs", R"(["11111111-2222-4333-8444-555555555555"])")},
        {"bool as number", old.set("syncPodcasts", "1")},
        {"bad UUID in list", old.set("playlistIDs", R"(["nope"])")},
    };
    for (const auto &[name, o] : bad) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)StoreCodec::decodeDeviceProfiles(o.array()), StoreCodecError);
    }
}

TEST(StoreCodec, PodcastStoreGoldenBytes)
{
    Podcast full{kPodcastID,
                 QStringLiteral("Talk"),
                 QUrl(QStringLiteral("https://example.com/feed.xml")),
                 QStringLiteral("About things"),
                 QUrl(QStringLiteral("https://example.com/a.jpg")),
                 700000000.5,
                 PodcastAutoDownloadRule::latestN(3)};
    // bare leaves description as a null QString, which is written as "". artworkURL and
    // lastFetched are left unset and their keys do not appear, while the default rule is written
    // as {"none":{}}.
    Podcast bare{kOtherID, QStringLiteral("B"), QUrl(QStringLiteral("http://b.example/rss")), QString(), {}, {}, {}};
    Episode downloaded{kTrackID,
                       kPodcastID,
                       QStringLiteral("Ep 1"),
                       QStringLiteral("<p>Hi</p>"),
                       699999999.25,
                       3600.5,
                       QUrl(QStringLiteral("https://example.com/1.mp3")),
                       QUrl::fromLocalFile(QStringLiteral("/m/Podcasts/Talk/1.mp3")),
                       true,
                       DownloadState::downloaded,
                       QStringLiteral("guid-1")};
    // fresh has no local URL and no guid, so its expected object has no localURL or guid key.
    Episode fresh{kOtherID, kPodcastID, QStringLiteral("Ep 2"), QString(), 700000000, 0,
                  QUrl(QStringLiteral("https://example.com/2.mp3")), {}, false, DownloadState::notDownloaded, {}};
    const QByteArray expected(
        R"({"podcasts":[{"id":"11111111-2222-4333-8444-555555555555","title":"Talk",)"
        R"("feedURL":"https:\/\/example.com\/feed.xml","description":"About things",)"
        R"("artworkURL":"https:\/\/example.com\/a.jpg","lastFetched":700000000.5,)"
        R"("autoDownloadRule":{"latestN":{"_0":3}}},)"
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","title":"B","feedURL":"http:\/\/b.example\/rss",)"
        R"("description":"","autoDownloadRule":{"none":{}}}],)"
        R"("episodes":[{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B",)"
        R"("podcastID":"11111111-2222-4333-8444-555555555555","title":"Ep 1","episodeDescription":"<p>Hi<\/p>",)"
        R"("publishDate":699999999.25,"duration":3600.5,"remoteURL":"https:\/\/example.com\/1.mp3",)"
        R"("localURL":"file:\/\/\/m\/Podcasts\/Talk\/1.mp3","isPlayed":true,"downloadState":"downloaded",)"
        R"("guid":"guid-1"},)"
        R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","podcastID":"11111111-2222-4333-8444-555555555555",)"
        R"("title":"Ep 2","episodeDescription":"","publishDate":700000000,"duration":0,)"
        R"("remoteURL":"https:\/\/example.com\/2.mp3","isPlayed":false,"downloadState":"notDownloaded"}]})");
    EXPECT_EQ(StoreCodec::encodePodcastStore({full, bare}, {downloaded, fresh}), expected);
    const PodcastStore::Store back = StoreCodec::decodePodcastStore(expected);
    EXPECT_EQ(back.podcasts, (QList<Podcast>{full, bare}));
    EXPECT_EQ(back.episodes, (QList<Episode>{downloaded, fresh}));
    // Both lists are written even when they are empty, and the decoder requires both on read.
    EXPECT_EQ(StoreCodec::encodePodcastStore({}, {}), QByteArray(R"({"podcasts":[],"episodes":[]})"));

    Episode playedTwin = fresh;
    playedTwin.isPlayed = true;
    // Episode equality covers isPlayed, so the round trip above also checks that flag.
    EXPECT_NE(playedTwin, fresh);
}

// Where a feed led, a cut feed and why a download failed are kept after the
// older keys, each only when known; a store without them reads as before.
TEST(StoreCodec, PodcastStoreNewerKeysComeLastAndAreOptional)
{
    Podcast moved;
    moved.id = kPodcastID;
    moved.title = QStringLiteral("T");
    moved.feedURL = QUrl(QStringLiteral("http://old.example/rss"));
    moved.sourceURL = QUrl(QStringLiteral("https://new.example/rss"));
    moved.feedCut = true;
    Episode failed;
    failed.id = kTrackID;
    failed.podcastID = kPodcastID;
    failed.remoteURL = QUrl(QStringLiteral("https://new.example/1.mp3"));
    failed.downloadState = DownloadState::failed;
    failed.undated = true;
    failed.failureReason = QStringLiteral("Couldn’t download “1”: the server answered 500.");
    const QByteArray json = StoreCodec::encodePodcastStore({moved}, {failed});
    // sourceURL and feedCut are placed after autoDownloadRule, which ends the podcast's other
    // keys.
    EXPECT_TRUE(json.contains(R"("autoDownloadRule":{"none":{}},"sourceURL":"https:\/\/new.example\/rss","feedCut":true})"));
    EXPECT_TRUE(json.contains(QStringLiteral(R"("undated":true,"failureReason":"Couldn’t download “1”: the server answered 500."})").toUtf8()));
    const PodcastStore::Store back = StoreCodec::decodePodcastStore(json);
    EXPECT_EQ(back.podcasts, QList<Podcast>{moved});
    EXPECT_EQ(back.episodes, QList<Episode>{failed});

    Podcast older = moved;
    // With sourceURL reset, feedCut false and failureReason cleared, none of the three keys may
    // appear. The same store then reads back with them unset, false and empty.
    older.sourceURL.reset();
    older.feedCut = false;
    Episode unexplained = failed;
    unexplained.failureReason.clear();
    const QByteArray plain = StoreCodec::encodePodcastStore({older}, {unexplained});
    for (const char *key : {"sourceURL", "feedCut", "failureReason"})
        EXPECT_FALSE(plain.contains(key)) << key;
    const PodcastStore::Store read = StoreCodec::decodePodcastStore(plain);
    EXPECT_FALSE(read.podcasts.first().sourceURL.has_value());
    EXPECT_FALSE(read.podcasts.first().feedCut);
    EXPECT_TRUE(read.episodes.first().failureReason.isEmpty());
}

TEST(StoreCodec, AutoDownloadRuleTable)
{
    // Builds a one-podcast store around the given rule text. An empty string leaves the
    // autoDownloadRule key out.
    const auto podcastStore = [](const std::string &rule) {
        return QByteArray::fromStdString(
            R"({"podcasts":[{"id":"11111111-2222-4333-8444-555555555555","title":"","feedURL":"http:\/\/x",)"
            R"("description":"")" +
            (rule.empty() ? std::string() : ",\"autoDownloadRule\":" + rule) + R"(}],"episodes":[]})");
    };
    const struct
    {
        std::string json;
        std::optional<PodcastAutoDownloadRule> expected; // nullopt: fails
        // When set, the failure must be the typeMismatch with the "number of keys" detail, not
        // some other error.
        bool numberOfKeysError = false;
    } cases[] = {
        {"", PodcastAutoDownloadRule::none()},
        {"null", PodcastAutoDownloadRule::none()},
        {R"({"none":{}})", PodcastAutoDownloadRule::none()},
        {R"({"none":{"x":1}})", PodcastAutoDownloadRule::none()},
        {R"({"latestN":{"_0":3}})", PodcastAutoDownloadRule::latestN(3)},
        {R"({"latestN":{"_0":3,"extra":true},"other":1})", PodcastAutoDownloadRule::latestN(3)},
        {R"({"newerThan":{"days":7}})", PodcastAutoDownloadRule::newerThan(7)},
        {R"({})", std::nullopt, true},
        {R"({"none":{},"latestN":{"_0":1}})", std::nullopt, true},
        {R"({"sometimes":{}})", std::nullopt, true},
        {R"({"latestN":{}})", std::nullopt},
        {R"({"latestN":{"_0":"3"}})", std::nullopt},
        {R"({"newerThan":{"_0":7}})", std::nullopt},
        {R"({"none":null})", std::nullopt},
        {R"({"none":[]})", std::nullopt},
        {R"("none")", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            const auto store = StoreCodec::decodePodcastStore(podcastStore(c.json));
            EXPECT_EQ(store.podcasts.first().autoDownloadRule, *c.expected);
            continue;
        }
        // try/catch is used instead of EXPECT_THROW because the error's kind and detail are
        // inspected. An exception of another type escapes and fails the test.
        try {
            (void)StoreCodec::decodePodcastStore(podcastStore(c.json));
            ADD_FAILURE() << "decoded";
        } catch (const StoreCodecError &e) {
            if (c.numberOfKeysError) {
                EXPECT_EQ(e.kind(), StoreCodecError::Kind::typeMismatch);
                EXPECT_TRUE(e.detail().contains(u"Invalid number of keys found, expected one."));
            }
        }
    }
    // Written back with the payload keys the stored files use.
    Podcast p;
    p.id = kPodcastID;
    p.feedURL = QUrl(QStringLiteral("http://x"));
    p.autoDownloadRule = PodcastAutoDownloadRule::newerThan(7);
    // newerThan is written with the payload key "days", which is the key the rule table reads.
    EXPECT_TRUE(StoreCodec::encodePodcastStore({p}, {}).contains(R"("autoDownloadRule":{"newerThan":{"days":7}})"));
}

TEST(StoreCodec, PodcastStoreRequiresBothListsAndValidEpisodes)
{
    // The podcast store is a top-level object that needs both lists: a missing episodes key, null
    // episodes and a bare array all fail.
    const QByteArray noEpisodes(R"({"podcasts":[]})");
    EXPECT_THROW((void)StoreCodec::decodePodcastStore(noEpisodes), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodePodcastStore(R"({"podcasts":[],"episodes":null})"), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodePodcastStore("[]"), StoreCodecError);

    // The minimal episode leaves out localURL and guid, which must read as unset and be omitted
    // again on write.
    const Obj episode{{{"id", R"("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")"},
                       {"podcastID", R"("11111111-2222-4333-8444-555555555555")"},
                       {"title", R"("t")"},
                       {"episodeDescription", R"("")"},
                       {"publishDate", "1"},
                       {"duration", "2"},
                       {"remoteURL", R"("https:\/\/e\/1.mp3")"},
                       {"isPlayed", "false"},
                       {"downloadState", R"("downloading")"}}};
    const auto store = [](const Obj &e) {
        return QByteArray::fromStdString(R"({"podcasts":[],"episodes":[)" + e.json() + "]}");
    };
    const Episode e = StoreCodec::decodePodcastStore(store(episode)).episodes.first();
    EXPECT_FALSE(e.localURL);
    EXPECT_FALSE(e.guid);
    EXPECT_EQ(e.downloadState, DownloadState::downloading);
    EXPECT_FALSE(StoreCodec::encodePodcastStore({}, {e}).contains("localURL"));
    EXPECT_FALSE(StoreCodec::encodePodcastStore({}, {e}).contains("guid"));
    // Each bad variant fails the whole store: an unknown download state, a bool written as 0, a
    // missing remoteURL and a localURL that is not a string.
    for (const Obj &bad : {episode.set("downloadState", R"("paused")"), episode.set("isPlayed", "0"),
                           episode.without("remoteURL"), episode.set("localURL", "5")}) {
        EXPECT_THROW((void)StoreCodec::decodePodcastStore(store(bad)), StoreCodecError);
    }
}

// Large track files are parsed in pieces cut at guessed element boundaries;
// every kind of text that looks like a boundary must still give the same
// tracks as the whole file, and a bad element anywhere must still fail it.
TEST(StoreCodec, LargeTrackFilesDecodeTheSameWhereverTheyAreCut)
{
    QList<Track> tracks;
    for (int i = 0; i < 6000; ++i) {
        Track t = fullTrack();
        // Version-5 UUIDs from a fixed namespace and the index give every track a distinct id that
        // is the same on every run.
        t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        // Texts the pieces unescape where they lie.
        t.title = QStringLiteral("},{\"id\":\"%1 [ ] } \\ \n\t\u00e9 \U0001F600").arg(i);
        t.customTags.insert(QStringLiteral("k},{"), QStringLiteral("{\"id\":\"x\"},"));
        // The artist repeats every 12 tracks, so texts shared between tracks also occur across
        // piece boundaries.
        t.artist = QStringLiteral("Artist %1").arg(i / 12);
        tracks.append(t);
    }
    const QByteArray compact = StoreCodec::encodeTracks(tracks);
    // 2 << 20 is 2,097,152 bytes. The ASSERT stops the test if the generated file is smaller than
    // that.
    ASSERT_GT(compact.size(), 2 << 20);
    EXPECT_EQ(StoreCodec::decodeTracks(compact), tracks);

    // Spaces and line breaks between tokens, as another writer may put them.
    QByteArray spaced = compact;
    // Each replace changes every match, so whitespace appears between all elements and around the
    // array's ends, and none of it may change the result.
    spaced.replace("},{\"id\":", "}\n ,\t{\"id\":").replace("[{", "[ \r\n{").replace("}]", "}\n]\n");
    EXPECT_EQ(StoreCodec::decodeTracks(spaced), tracks);

    // Nested objects that start with "id" under an unknown key: boundary
    // look-alikes one level down.
    QByteArray nested = compact;
    // Every track gains an unknown "extra" key holding objects that start with "id". These must be
    // skipped and not taken for tracks.
    nested.replace("\"customTags\":", "\"extra\":[{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"c\"}],\"customTags\":");
    EXPECT_EQ(StoreCodec::decodeTracks(nested), tracks);

    // Whole valid tracks nested under an unknown key of one track, enough of
    // them that cuts fall inside: they are not tracks of the file.
    QByteArray deepTracks = compact;
    const QByteArray inner = StoreCodec::encodeTracks(tracks.mid(0, 2000));
    // The search starts at the middle of the file, so the insertion lands in a track past the
    // halfway point, inside the later pieces.
    const qsizetype middle = deepTracks.indexOf("\"customTags\":", deepTracks.size() / 2);
    deepTracks.insert(middle, "\"extra\":" + inner + ",");
    EXPECT_EQ(StoreCodec::decodeTracks(deepTracks), tracks);

    for (const char *where : {"start", "middle", "end"}) {
        SCOPED_TRACE(where);
        QByteArray bad = compact;
        // The bad element goes into the first track, a track after the middle, and the last track.
        // 15 is the length of "format":"flac" with its quotes, and "aiff" has the same length, so
        // no other offsets move.
        const qsizetype at = where == std::string_view("start") ? bad.indexOf("\"format\":\"flac\"")
                             : where == std::string_view("end")  ? bad.lastIndexOf("\"format\":\"flac\"")
                                                                 : bad.indexOf("\"format\":\"flac\"", bad.size() / 2);
        bad.replace(at, 15, "\"format\":\"aiff\"");
        EXPECT_THROW((void)StoreCodec::decodeTracks(bad), StoreCodecError);
    }
    // A byte no text may hold, inside a string far into the file.
    for (const char byte : {'\xff', '\0'}) {
        QByteArray bad = compact;
        // The byte lands inside an artist string past the middle of the file: 0xFF can never occur
        // in UTF-8, and a raw NUL may not appear in JSON text.
        bad[bad.indexOf("Artist", bad.size() / 2)] = byte;
        EXPECT_THROW((void)StoreCodec::decodeTracks(bad), StoreCodecError) << int(byte);
    }
    // In turn, the cases are a missing final "]", a trailing comma before "]", an extra "]" after
    // the array, and an empty element between two tracks (replace changes every match).
    EXPECT_THROW((void)StoreCodec::decodeTracks(compact.chopped(1)), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodeTracks(compact.chopped(1) + ",]"), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodeTracks(compact + "]"), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodeTracks(QByteArray(compact).replace(",{\"id\"", ",,{\"id\"")), StoreCodecError);
}

// File URLs are written with "[" and "]" escaped, as URL readers require, and
// a file URL that escapes what a path-made URL holds raw reads back equal to
// the URL made from its path (the scan and the folder watcher compare them).
TEST(StoreCodec, URLsEscapeBracketsAndReadBackEqualToPathURLs)
{
    const struct
    {
        const char *path;
        const char *written;       // how the store writes the URL
        const char *otherWriters;  // an escaped form another writer may have left
    } cases[] = {
        {"/m/a [Live].flac", R"(file:\/\/\/m\/a%20%5BLive%5D.flac)", "file:///m/a%20%5bLive%5d.flac"},
        {"/m/AC:DC @ home;1.mp3", R"(file:\/\/\/m\/AC:DC%20@%20home;1.mp3)", "file:///m/AC%3ADC%20%40%20home%3B1.mp3"},
        {"/m/100%.ogg", R"(file:\/\/\/m\/100%25.ogg)", "file:///m/100%25.ogg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Track t = StoreCodec::decodeTracks(minimalTrack().array()).first();
        t.url = QUrl::fromLocalFile(QString::fromUtf8(c.path));
        const QByteArray json = StoreCodec::encodeTracks({t});
        EXPECT_TRUE(json.contains(QByteArray("\"url\":\"") + c.written + '"')) << json.constData();
        EXPECT_EQ(StoreCodec::decodeTracks(json).first().url, t.url);
        // The stored URL text is swapped for the other writer's spelling, while the rest of the
        // track stays minimal.
        const QByteArray other = minimalTrack().set("url", std::string("\"") + c.otherWriters + '"').array();
        EXPECT_EQ(StoreCodec::decodeTracks(other).first().url, t.url);
    }

    // Other URLs are written as Qt encodes them, so they read back equal.
    Podcast p;
    // Non-file URLs keep Qt's own encoding, so the IPv6 host's brackets and the brackets in the
    // path and query stay raw in the output.
    p.feedURL = QUrl(QStringLiteral("http://[::1]:8080/feed[1]?q=[x]"));
    const QByteArray store = StoreCodec::encodePodcastStore({p}, {});
    EXPECT_TRUE(store.contains(R"("feedURL":"http:\/\/[::1]:8080\/feed[1]?q=[x]")")) << store.constData();
    EXPECT_EQ(StoreCodec::decodePodcastStore(store).podcasts.first().feedURL, p.feedURL);
}

// A track's URL reads back as QUrl reads its text (strictly, then rebuilt
// from its path when it is a local file), whichever byte the path holds and
// however it is written: raw, escaped in upper or lower case, or oddly.
TEST(StoreCodec, FileURLsReadAsQUrlReadsTheirText)
{
    std::vector<std::string> texts;
    // Every printable ASCII byte is tried raw, escaped with upper-case hex and escaped with
    // lower-case hex.
    for (int c = 0x20; c < 0x7F; ++c) {
        char escaped[4];
        // "%%%02X" prints a literal percent sign and two hex digits; for c = 0x5B it gives "%5B".
        // The buffer of 4 holds those three characters and the terminator.
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        texts.push_back(std::string("file:///m/a") + char(c) + "b.flac");
        texts.push_back(std::string("file:///m/a") + escaped + "b.flac");
        // toLower lowers the whole URL, but the rest of it is already lower case, so only the hex
        // digits change, for example %5B becomes %5b.
        texts.push_back(QByteArray::fromStdString(std::string("file:///m/a") + escaped + "b.flac").toLower().toStdString());
    }
    // Dot segments, doubled slashes, bad or truncated escapes, an escaped lone UTF-8 lead byte, a
    // host, a missing or extra slash, an upper-case scheme, a query, a fragment, raw UTF-8 and a
    // non-file scheme each take a different path through QUrl.
    for (const char *odd : {"file:///m/./a.flac", "file:///m/../a.flac", "file:///m//a.flac", "file:///m/a/.",
                            "file:///m/%2E%2E/a.flac", "file:///m/.hidden/a.flac", "file:///m/%C3%9Cber.flac",
                            "file:///m/%C3.flac", "file:///m/a%2", "file:///m/a%", "file:///m/a%zz", "file:///",
                            "file:////m/a.flac", "file://host/m/a.flac", "file:/m/a.flac", "FILE:///m/a.flac",
                            "file:///m/a.flac?x", "file:///m/a.flac#f", "file:///m/\xC3\x9C" "ber.flac",
                            "file:///m/%00.flac", "file:///m/%7F.flac", "http://host/a.flac"}) {
        texts.emplace_back(odd);
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        std::string json;
        // Only the quote and the backslash need escaping to place the text in a JSON string. Every
        // other byte, raw UTF-8 included, goes in unchanged.
        for (const char c : text) {
            if (c == '"' || c == '\\')
                json += '\\';
            json += c;
        }
        const QByteArray store = minimalTrack().set("url", '"' + json + '"').array();
        // The expected result is whatever QUrl in strict mode makes of the text. Text it calls
        // invalid must fail the decode.
        const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
        if (!parsed.isValid()) {
            EXPECT_THROW((void)StoreCodec::decodeTracks(store), StoreCodecError);
            continue;
        }
        // A local file URL without a query or fragment is expected back as rebuilt from its path,
        // so different spellings of the same file compare equal.
        const QUrl expected = parsed.isLocalFile() && !parsed.hasQuery() && !parsed.hasFragment()
                                  ? QUrl::fromLocalFile(parsed.toLocalFile())
                                  : parsed;
        const QUrl read = StoreCodec::decodeTracks(store).first().url;
        EXPECT_EQ(read, expected);
        // The encoded text and the local path are compared as well, so the read URL must also
        // match in these forms, not only under QUrl's ==.
        EXPECT_EQ(read.toEncoded(), expected.toEncoded());
        EXPECT_EQ(read.toLocalFile(), expected.toLocalFile());
    }
}

// The escaping copies plain runs several units at a time; whatever falls at a
// run's edge, inside a block or in the tail, comes out as the one-unit-at-a-
// time rule writes it.
namespace {

std::string referenceEscape(const std::u32string &codePoints)
{
    std::string out;
    for (char32_t c : codePoints) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
                out += hex;
            } else if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                // For example, U+00E9: c >> 6 is 3, giving 0xC3, and c & 0x3F is 0x29, giving
                // 0xA9.
                out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

} // namespace

TEST(StoreCodec, StringsEscapeAsOneUnitAtATimeWhereverTheSpecialUnitsFall)
{
    // Each entry: the UTF-16 units, and the code points they stand for.
    const std::vector<std::pair<std::u16string, std::u32string>> pieces = {
        {u"a", U"a"}, {u"~", U"~"}, {u"\"", U"\""}, {u"\\", U"\\"}, {u"/", U"/"}, {u"\n", U"\n"},
        {std::u16string(1, u'\0'), std::u32string(1, U'\0')}, {u"\x1f", U"\x1f"}, {u"\x7f", U"\x7f"},
        {u" ", U" "}, {u"\u0080", U"\u0080"}, {u"é", U"é"}, {u"\u00ff", U"\u00ff"}, {u"\u0100", U"\u0100"},
        {u"\u07ff", U"\u07ff"}, {u"\u0800", U"\u0800"}, {u"中", U"中"}, {u"\uffff", U"\uffff"},
        {u"😀", U"😀"}, {std::u16string(1, char16_t(0xD800)), U"\ufffd"},
        {std::u16string(1, char16_t(0xDC00)), U"\ufffd"}};
    QRandomGenerator random(7);
    for (int round = 0; round < 4000; ++round) {
        std::u16string units;
        std::u32string codePoints;
        // Between 0 and 39 pieces, so empty strings and strings shorter and longer than a block
        // both occur.
        const int count = int(random.bounded(40));
        // Mostly plain text, so long runs and blocks with one odd unit both occur.
        for (int i = 0; i < count; ++i) {
            // One pick in three is a random piece; the rest are the plain "a".
            const auto &piece = random.bounded(3) == 0 ? pieces[random.bounded(int(pieces.size()))] : pieces[0];
            // A lone high surrogate followed by a low one would pair up.
            if (!units.empty() && units.back() == 0xD800 && piece.first[0] >= 0xDC00 && piece.first[0] <= 0xDFFF)
                continue;
            units += piece.first;
            codePoints += piece.second;
        }
        std::string out(units.size() * 6, '\0');
        // The escaper writes into the caller's buffer and returns the end of what it wrote, and
        // the string is cut to that length.
        char *end = storejson::escapeUtf16(units.data(), units.size(), out.data());
        out.resize(size_t(end - out.data()));
        ASSERT_EQ(out, referenceEscape(codePoints)) << "round " << round;

        // The same text as UTF-8 bytes through the byte escaper: bytes of
        // 0x80 and above go through as they are.
        const QByteArray bytes = QString::fromStdU32String(codePoints).toUtf8();
        std::string byteOut(size_t(bytes.size()) * 6, '\0');
        end = storejson::escapeUtf8(bytes.constData(), size_t(bytes.size()), byteOut.data());
        byteOut.resize(size_t(end - byteOut.data()));
        ASSERT_EQ(byteOut, referenceEscape(codePoints)) << "round " << round;
    }
}

// A track's location kept as a bare path stands for its QUrl in every way
// callers and the store see: accessors, equality, hashing, and the bytes
// written for it, which are made from the path without building the QUrl.
TEST(StoreCodec, TrackLocationsActAndAreWrittenAsTheirURLs)
{
    std::vector<QUrl> urls;
    // Every ASCII character from 1 to 127 is placed in the middle of a path, which covers each
    // character QUrl may escape.
    for (int c = 1; c < 0x80; ++c)
        urls.push_back(QUrl::fromLocalFile(u"/m/a"_s + QChar(c) + u"b.flac"_s));
    // The odd paths include dot segments, a doubled slash, a UNC-like start, a relative path and
    // lone high and low surrogates.
    for (const QString &path : {u"/home/ann/Björk/Début/01 😀 [Live] 100%.flac"_s, u"/"_s, u"/m/./a/../b.flac"_s,
                                u"/m//a.flac"_s, u"//host/share/a.flac"_s, u"relative/a.flac"_s,
                                u"/m/a"_s + QChar(0xD800) + u".flac"_s, u"/m/a"_s + QChar(0xDC00) + u".flac"_s})
        urls.push_back(QUrl::fromLocalFile(path));
    // URLs with a scheme other than file, a query, a fragment, a host or an escaped slash.
    for (const QString &text : {u"http://host/a.flac"_s, u"file:///m/a.flac?x"_s, u"file:///m/a.flac#f"_s,
                                u"file://host/m/a.flac"_s, u"file:///m/a%2Fb.flac"_s})
        urls.push_back(QUrl(text));
    // An empty QUrl, which the location must treat as empty.
    urls.emplace_back();
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        const TrackLocation location(url);
        EXPECT_EQ(location.toUrl(), url);
        EXPECT_TRUE(location == url);
        EXPECT_TRUE(url == location);
        EXPECT_EQ(location.isLocalFile(), url.isLocalFile());
        EXPECT_EQ(location.isEmpty(), url.isEmpty());
        EXPECT_EQ(location.isValid(), url.isValid());
        EXPECT_EQ(location.toLocalFile(), url.toLocalFile());
        EXPECT_EQ(location.path(), url.path());
        EXPECT_EQ(location.fileName(), url.fileName());
        EXPECT_EQ(location.scheme(), url.scheme());
        EXPECT_EQ(location.toEncoded(), url.toEncoded());
        EXPECT_EQ(location, TrackLocation(location.toUrl()));
        // Equal locations must hash alike with the same seed, whichever form each one is held in.
        EXPECT_EQ(qHash(location, 7), qHash(TrackLocation(location.toUrl()), 7));
        // fromLocalFile is compared only where going through the path reproduces this very URL.
        if (url.isLocalFile() && QUrl::fromLocalFile(url.toLocalFile()) == url) {
            EXPECT_EQ(TrackLocation::fromLocalFile(url.toLocalFile()), location);
        }
        // A non-null compactPath means the location is held as a path. The URL text fileURLText
        // builds from it must match the text encodedURL builds from the full QUrl.
        if (!location.compactPath().isNull()) {
            std::string text;
            storejson::fileURLText(location.compactPath(), text);
            EXPECT_EQ(QByteArray::fromStdString(text), storejson::encodedURL(url));
        }
        if (!url.isValid() || url.isEmpty())
            continue;
        Track t = StoreCodec::decodeTracks(minimalTrack().array()).first();
        t.url = url;
        const QByteArray json = StoreCodec::encodeTracks({t});
        Track viaURL = t;
        // A simple http URL is encoded, and its text is then replaced with the expected URL text,
        // with slashes written as \/. The result is what the whole track should encode to.
        viaURL.url = TrackLocation(QUrl(u"http://x/"_s));
        const QByteArray expected = StoreCodec::encodeTracks({viaURL}).replace(
            R"("url":"http:\/\/x\/")",
            "\"url\":\"" + storejson::encodedURL(url).replace("/", "\\/") + '"');
        EXPECT_EQ(json, expected);
        // Read back as QUrl reads the text written, a file URL rebuilt from
        // its path (a lone surrogate never came back as it was).
        const QUrl parsed(QString::fromUtf8(storejson::encodedURL(url)), QUrl::StrictMode);
        // rebuilt mirrors the decoder rule checked above: a local file URL without a query or
        // fragment comes back rebuilt from its path.
        const bool rebuilt = parsed.isLocalFile() && !parsed.hasQuery() && !parsed.hasFragment();
        const Track back = StoreCodec::decodeTracks(json).first();
        EXPECT_EQ(back.url, TrackLocation(rebuilt ? QUrl::fromLocalFile(parsed.toLocalFile()) : parsed));
        // Re-encoding is checked only when the read location equals the original. The existing
        // comment notes that lone surrogates do not come back unchanged.
        if (back.url == location) {
            EXPECT_EQ(StoreCodec::encodeTracks({back}), json);
        }
    }
    // Distinct locations stay distinct, kept alike or not.
    EXPECT_NE(TrackLocation(QUrl::fromLocalFile(u"/m/a"_s)), TrackLocation(QUrl::fromLocalFile(u"/m/b"_s)));
    EXPECT_NE(TrackLocation(QUrl::fromLocalFile(u"/m/a"_s)), TrackLocation(QUrl(u"file:///m/a?x"_s)));
    // A location held as a path must still differ from one that differs only by a query, and from
    // an empty location.
    EXPECT_NE(TrackLocation(QUrl::fromLocalFile(u"/m/a"_s)), TrackLocation());
}

// An episode's address kept as its text acts, compares and is written as
// the QUrl it stands for; one that would not read back the same stays a QUrl.
TEST(StoreCodec, EpisodeAddressesActAndAreWrittenAsTheirURLs)
{
    std::vector<QUrl> urls;
    for (const QString &text : {u"http://c.example/1.mp3"_s, u"https://C.Example:8443/a b/ép 1.mp3?x=1&y=%2F#t"_s,
                                u"https://bücher.example/%E2%82%AC.m4a"_s, u"http://[::1]:8080/a.mp3"_s,
                                u"https://a.example/a%2Fb%20c.mp3"_s, u"http://user:pw@a.example/a.mp3"_s,
                                u"relative/a.mp3"_s, u"file:///m/a.mp3"_s, u"http://a.example/%zz"_s})
        urls.push_back(QUrl(text));
    // In strict mode the space in the host makes this URL invalid; the compact form must report
    // the same validity.
    urls.push_back(QUrl(u"http://a b/"_s, QUrl::StrictMode));  // invalid
    urls.emplace_back();
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        const CompactUrl address(url);
        EXPECT_EQ(address.toUrl(), url);
        EXPECT_TRUE(address == url);
        EXPECT_EQ(address.isEmpty(), url.isEmpty());
        EXPECT_EQ(address.isValid(), url.isValid());
        EXPECT_EQ(address.toEncoded(), url.toEncoded());
        EXPECT_EQ(address.toDisplayString(), url.toDisplayString());
        EXPECT_EQ(address, CompactUrl(address.toUrl()));
        EXPECT_EQ(qHash(address, 7), qHash(CompactUrl(address.toUrl()), 7));
        // A non-null compactText means the address is held as text, and rebuilding from that text
        // must give an equal address.
        if (!address.compactText().isNull()) {
            EXPECT_EQ(CompactUrl::fromEncodedText(address.compactText()), address);
        }
        if (!url.isValid() || url.isEmpty())
            continue;
        Episode e;
        e.id = QUuid::fromString(u"{00000000-0000-0000-0000-000000000001}"_s);
        e.remoteURL = url;
        const QByteArray json = StoreCodec::encodePodcastStore({}, {e});
        // The remoteURL is written as encodedURL's text with "\/" for each slash, whichever form
        // the address is held in.
        EXPECT_TRUE(json.contains("\"remoteURL\":\"" + storejson::encodedURL(url).replace("/", "\\/") + '"'));
        EXPECT_EQ(StoreCodec::decodePodcastStore(json).episodes.first().remoteURL, address);
    }
    EXPECT_NE(CompactUrl(QUrl(u"http://a.example/1"_s)), CompactUrl(QUrl(u"http://a.example/2"_s)));
    EXPECT_NE(CompactUrl(QUrl(u"http://a.example/1"_s)), CompactUrl());
}

// Large stores written as they are encoded, a few chunks at a time, have
// the bytes of the store encoded whole.
TEST(StoreCodec, LargeStoresWrittenInWavesHaveTheWholeStoresBytes)
{
    QList<Track> tracks;
    for (int i = 0; i < 50000; ++i) {
        Track t = fullTrack();
        t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        t.title = u"Song %1"_s.arg(i);
        // Two tracks in three drop externalID, so the writer emits records both with and without
        // the key.
        if (i % 3)
            t.externalID.reset();
        tracks.append(t);
    }
    QBuffer trackStore;
    trackStore.open(QIODevice::WriteOnly);
    // writeTracks streams into the QBuffer, and its bytes must equal a single encodeTracks call on
    // the same list.
    ASSERT_TRUE(StoreCodec::writeTracks(RecordList<Track>::fromList(tracks), trackStore));
    EXPECT_EQ(trackStore.data(), StoreCodec::encodeTracks(tracks));
    EXPECT_EQ(StoreCodec::decodeTracks(trackStore.data()), tracks);

    Podcast p;
    p.id = QUuid::fromString(u"{00000000-0000-0000-0000-0000000000AA}"_s);
    p.title = u"Show"_s;
    p.feedURL = QUrl(u"https://f.example/feed"_s);
    QList<Episode> episodes;
    for (int i = 0; i < 50000; ++i) {
        Episode e;
        e.id = QUuid::fromRfc4122(QByteArray(16, char(i % 251)));
        e.podcastID = p.id;
        e.title = u"Episode %1"_s.arg(i);
        // Only every seventh episode has notes, repeated i % 50 times; for example i = 14 gives 14
        // copies and i = 0 gives none.
        e.episodeDescription = i % 7 ? QString() : u"Notes & <b>more</b> "_s.repeated(i % 50);
        e.publishDate = 700000000.0 + i;
        e.remoteURL = QUrl(u"http://c.example/%1.mp3"_s.arg(i));
        // Every third episode, starting at i = 0, has no guid, so the optional key comes and goes.
        e.guid = i % 3 ? std::optional<QString>(u"g%1"_s.arg(i)) : std::nullopt;
        episodes.append(e);
    }
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    ASSERT_TRUE(StoreCodec::writePodcastStore(RecordList<Podcast>::fromList({p}),
                                              RecordList<Episode>::fromList(episodes), written));
    EXPECT_EQ(written.data(), StoreCodec::encodePodcastStore({p}, episodes));
    EXPECT_EQ(StoreCodec::decodePodcastStore(written.data()).episodes, episodes);
}

// Texts that repeat anywhere in a store are decoded once and shared, and an
// edit of one track changes that track alone.
TEST(StoreCodec, RepeatedTextsAreSharedAndAnEditChangesOneTrack)
{
    QList<Track> tracks;
    for (int i = 0; i < 6000; ++i) {
        Track t = fullTrack();
        t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        t.title = QStringLiteral("Title %1").arg(i);
        // Artist repeats every 40 tracks, genre every 13 and mood every 11. So read[80] shares
        // read[0]'s artist, read[27] shares read[1]'s genre, and read[24] shares read[2]'s mood.
        t.artist = QStringLiteral("Artist %1").arg(i % 40);
        t.genre = QStringLiteral("Genre %1").arg(i % 13);
        t.customTags = {{QStringLiteral("mood"), QStringLiteral("Mood %1").arg(i % 11)}};
        tracks.append(t);
    }
    // Large enough to be read in pieces, and small enough to be read whole.
    for (const QList<Track> &stored : {tracks, tracks.mid(0, 200)}) {
        SCOPED_TRACE(stored.size());
        QList<Track> read = StoreCodec::decodeTracks(StoreCodec::encodeTracks(stored));
        ASSERT_EQ(read, stored);
        // Equal data pointers mean the two strings share one buffer and are not merely equal.
        EXPECT_EQ(read[0].artist.constData(), read[80].artist.constData());
        EXPECT_EQ(read[1].genre.constData(), read[27].genre.constData());
        EXPECT_EQ(read[2].customTags.first().constData(), read[24].customTags.first().constData());
        EXPECT_EQ(read[2].customTags.firstKey().constData(), read[3].customTags.firstKey().constData());
        // QString and the tag map copy on write, so each edit detaches only the track it touches.
        // The tracks that shared the text keep the stored values.
        read[0].artist[0] = u'X';
        read[1].genre += u'!';
        read[2].customTags[QStringLiteral("mood")] = QStringLiteral("calm");
        EXPECT_EQ(read[80].artist, stored[80].artist);
        EXPECT_EQ(read[27].genre, stored[27].genre);
        EXPECT_EQ(read[24].customTags, stored[24].customTags);
        // Only the first letter changed, so "Artist 0" becomes "Xrtist 0".
        EXPECT_EQ(read[0].artist, u"Xrtist 0"_s);
    }
}
