/*
 * Builds a repeatable list of fake music tracks for benchmarks. A fixed seed drives every random
 * choice, and ids and MBIDs are name-based UUIDs built from counters, so the same count always
 * yields the same tracks. words() makes text fields, and syntheticLibrary() nests artist, album
 * and track loops, sharing album-level values across each album's tracks and stopping once count
 * tracks exist.
 */
#include "SyntheticLibrary.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <iterator>

namespace zelto::bench {

namespace {

QString words(QRandomGenerator &rng, int minChars, int maxChars)
{
    static const char *const pool[] = {"Blue", "Night", "River", "Song", "Love", "Electric", "Dream", "Heart",
                                       "Golden", "Shadow", "Fire", "Summer", "Lonely", "Ocean", "Über", "Café",
                                       "Road", "Midnight", "Silver", "Echo", "Young", "Wild", "Garden", "Sky"};
    // bounded() excludes its upper limit, so the +1 makes maxChars reachable.
    const int target = int(rng.bounded(minChars, maxChars + 1));
    QString s;
    // Whole words are appended, so the result can overshoot the target: with a target of 8 and a
    // first word of "Blue", a second word is added, e.g. "Blue Night" at 10 characters.
    while (s.size() < target) {
        if (!s.isEmpty())
            s += u' ';
        s += QString::fromUtf8(pool[rng.bounded(int(std::size(pool)))]);
    }
    return s;
}

} // namespace

// Realistic field lengths and shape: albums of 8 to 14 tracks by artists of
// one to four albums, added album by album; about half the optional fields
// present; a custom tag on one track in ten.
QList<Track> syntheticLibrary(int count)
{
    QRandomGenerator rng(1234);
    QList<Track> tracks;
    tracks.reserve(count);
    int albumIndex = 0;
    while (tracks.size() < count) {
        const QString artist = words(rng, 8, 22);
        const int albums = int(rng.bounded(1, 5));
        for (int a = 0; a < albums && tracks.size() < count; ++a, ++albumIndex) {
            const QString album = words(rng, 10, 30);
            const QString genre = words(rng, 4, 10);
            const QString albumArtist = rng.bounded(2) ? artist : QString();
            // Years fall in 1960 to 2023, and half the albums have none.
            const OptionalInt year = rng.bounded(2) ? OptionalInt(1960 + rng.bounded(64)) : OptionalInt();
            const bool identified = rng.bounded(2);
            // Built from the album index, so every identified track of one album gets the same
            // release id.
            const QString releaseMBID =
                QUuid::createUuidV5(QUuid(), QString::number(albumIndex)).toString(QUuid::WithoutBraces);
            const QString releaseGroupMBID =
                QUuid::createUuidV5(QUuid(), QString::number(-albumIndex)).toString(QUuid::WithoutBraces);
            // About two albums in three are lossless.
            const bool lossless = rng.bounded(3) != 0;
            const Date added = 700000000 + rng.generateDouble() * 50000000;
            const int albumTracks = int(rng.bounded(8, 15));
            for (int n = 1; n <= albumTracks && tracks.size() < count; ++n) {
                const int i = int(tracks.size());
                Track t;
                t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
                t.artist = artist;
                t.albumArtist = albumArtist;
                t.album = album;
                t.title = words(rng, 10, 40);
                t.genre = genre;
                t.trackNumber = n;
                if (albumTracks > 12)
                    t.discNumber = 1 + (n > albumTracks / 2);
                t.year = year;
                t.url = QUrl::fromLocalFile(QStringLiteral("/home/listener/Music/%1/%2/%3 %4.%5")
                                                .arg(artist, album)
                                                .arg(n, 2, 10, QLatin1Char('0'))
                                                .arg(t.title, lossless ? QStringLiteral("flac") : QStringLiteral("mp3")));
                t.duration = 120 + rng.generateDouble() * 300;
                t.format = lossless ? AudioFormat::flac : AudioFormat::mp3;
                if (rng.bounded(2))
                    t.bitrate = lossless ? 600 + rng.bounded(500) : 320;
                if (rng.bounded(2))
                    t.sampleRate = 44100;
                // Tracks of one album are added 3.25 apart, in track order.
                t.dateAdded = added + n * 3.25;
                if (identified) {
                    // Uses -i - 1 so track 0 gets the name "-1" rather than the "0" used for its
                    // id.
                    t.externalID = QUuid::createUuidV5(QUuid(), QString::number(-i - 1)).toString(QUuid::WithoutBraces);
                    t.releaseMBID = releaseMBID;
                    t.releaseGroupMBID = releaseGroupMBID;
                }
                if (rng.bounded(2))
                    t.bpm = 60 + rng.bounded(120);
                // Uses the library-wide index, so one track in ten overall gets the tag, whatever
                // the album sizes.
                if (i % 10 == 0)
                    t.customTags.insert(QStringLiteral("mood"), words(rng, 4, 12));
                tracks.append(t);
            }
        }
    }
    return tracks;
}

} // namespace zelto::bench
