/*
 * Checks that the library's track operations, batches and lookups stay in step with a plain
 * reference list. A seeded Sequence makes tracks and ids, and Reference replays each operation on
 * a QList<Track>. From the list before and after a step, difference derives the RecordChanges that
 * step should publish. Recorder collects the row-level and whole-list signals so each step's
 * publication can be compared. The three tests cover a long random mix, a nested batch over
 * several collections, and lookups while the library's lookup structures are still being built on
 * the pool.
 */
#include "library/Library.h"
#include "records/TrackSignature.h"
#include "stores/StoreCodec.h"
#include "support/HeldPool.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <optional>
#include <random>

using namespace zelto;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

// Sorts a copy, so ids from a signal and ids gathered from a list compare equal whatever order
// they were collected in.
QList<QUuid> sorted(QList<QUuid> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The change a publication should report, from the lists before and after
// (records found by the first one with an id).
RecordChanges difference(const QList<Track> &before, const QList<Track> &after)
{
    // Each hash maps an id to its first record: on a duplicate, value() returns the pointer
    // already stored and insert writes it back. For example, if X sits at index 0 and again at 5,
    // old[X] points at index 0.
    QHash<QUuid, const Track *> old;
    QHash<QUuid, const Track *> now;
    for (const Track &t : before)
        old.insert(t.id, old.value(t.id, &t));
    for (const Track &t : after)
        now.insert(t.id, now.value(t.id, &t));
    RecordChanges changes;
    QList<QUuid> oldOrder;
    QList<QUuid> newOrder;
    // An id gone from the new list is removed. An id that survives counts only at its first
    // occurrence, both for order and for the content comparison against the first new record with
    // that id.
    for (const Track &t : before) {
        if (!now.contains(t.id))
            changes.removed.append(t.id);
        else if (old.value(t.id) == &t) {
            oldOrder.append(t.id);
            if (!(*now.value(t.id) == t))
                changes.changed.append(t.id);
        }
    }
    // Both order lists hold only ids present in both lists, so they differ only when the
    // survivors' sequence does.
    for (const Track &t : after) {
        if (!old.contains(t.id))
            changes.added.append(t.id);
        else if (now.value(t.id) == &t)
            newOrder.append(t.id);
    }
    changes.added = sorted(changes.added);
    changes.removed = sorted(changes.removed);
    changes.changed = sorted(changes.changed);
    // Example: before [A, B, C], after [C, A]. Here B is removed, oldOrder is [A, C] and newOrder
    // is [C, A], so reordered is true.
    changes.reordered = oldOrder != newOrder;
    return changes;
}

// Today's operations written against a plain list: what the library must
// match after every step.
struct Reference
{
    QList<Track> tracks;

    // Returns the first index with the id, or -1, matching the first-record rule used by
    // difference.
    qsizetype indexOf(const QUuid &id) const
    {
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (tracks[i].id == id)
                return i;
        }
        return -1;
    }
    // Replaces only the first record with the id; an unknown id leaves the list unchanged.
    void replace(const Track &t)
    {
        const qsizetype i = indexOf(t.id);
        if (i >= 0)
            tracks[i] = t;
    }
    // The first stored track whose signature matches the new one (matches called with 2.0) becomes
    // t.preservingIdentity(stored) and is returned. Without a match, t is appended and returned as
    // given.
    Track addOrReplace(const Track &t)
    {
        const TrackSignature signature(t);
        for (Track &stored : tracks) {
            if (TrackSignature(stored).matches(signature, 2.0)) {
                stored = t.preservingIdentity(stored);
                return stored;
            }
        }
        tracks.append(t);
        return t;
    }
    // Drops every record whose id is in the set, duplicates included.
    void remove(const QSet<QUuid> &ids)
    {
        tracks.removeIf([&ids](const Track &t) { return ids.contains(t.id); });
    }
    // Returns, in list order, each record matched by at least one given signature; the test
    // expects the library's lookup to match this list exactly.
    QList<Track> existing(const QList<TrackSignature> &matching) const
    {
        QList<Track> found;
        for (const Track &t : tracks) {
            const TrackSignature own(t);
            if (std::any_of(matching.begin(), matching.end(),
                            [&own](const TrackSignature &given) { return given.matches(own, 2.0); }))
                found.append(t);
        }
        return found;
    }
};

class Sequence
{
public:
    // A fixed seed makes every run draw the same operations and tracks.
    explicit Sequence(unsigned seed) : m_random(seed) {}

    // Uniform in [0, n - 1]; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // The title, artist, album and duration are drawn from small ranges, so fresh tracks often
    // share them. The url and dateAdded come from a per-instance serial that increases with each
    // call.
    Track freshTrack()
    {
        static const QStringList titles{QStringLiteral("Blue"), QStringLiteral("Red"), QStringLiteral("Green"),
                                        QStringLiteral("Gold"), QStringLiteral("Grey")};
        Track t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(QStringLiteral("/music/%1.flac").arg(++m_serial));
        t.title = titles[below(int(titles.size()))] + QString::number(below(40));
        t.artist = QStringLiteral("Artist %1").arg(below(3));
        t.album = QStringLiteral("Album %1").arg(below(3));
        t.duration = 100 + below(4);
        t.dateAdded = m_serial;
        if (below(4) == 0)
            t.customTags.insert(QStringLiteral("MOOD"), QStringLiteral("calm"));
        return t;
    }

    // With an empty list, or one draw in ten, this returns a new uuid that no record holds, which
    // exercises the unknown-id paths. The below(10) draw is skipped when the list is empty.
    QUuid anyID(const QList<Track> &tracks)
    {
        if (tracks.isEmpty() || below(10) == 0)
            return QUuid::createUuid();
        return tracks[below(int(tracks.size()))].id;
    }

private:
    std::mt19937 m_random;
    int m_serial = 0;
};

struct Recorder
{
    explicit Recorder(Library &library)
        : rows(&library, &Library::trackRowsChanged), lists(&library, &Library::tracksChanged)
    {
    }
    // Expects at most one row-level signal since the last take. With none, it returns an empty
    // RecordChanges; otherwise it removes that signal and sorts its lists so they compare with
    // difference's sorted output.
    RecordChanges take()
    {
        EXPECT_LE(rows.count(), 1);
        RecordChanges changes;
        if (!rows.isEmpty())
            changes = rows.takeFirst().at(0).value<RecordChanges>();
        changes.added = sorted(changes.added);
        changes.removed = sorted(changes.removed);
        changes.changed = sorted(changes.changed);
        return changes;
    }
    QSignalSpy rows;
    QSignalSpy lists;
};

} // namespace

// A long random run of every kind of track change, one by one and in
// batches: the library ends where today's list operations end, each step's
// row-level signal names exactly the ids that differ, and every step (a
// batch counting as one) publishes and saves once. Lookups by signature
// after every step find what a scan of the list finds, in its order.
TEST(LibraryChanges, MixedSequenceMatchesListOperationsAndSignalsNameExactlyTheChangedIDs)
{
    TempAppData appData;
    Reference reference;
    Sequence seq(20261214);
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    // Large enough to span several chunks of the shared list.
    for (int n = 0; n < 1200; ++n)
        reference.tracks.append(seq.freshTrack());
    // The initial setTracks is counted as the first save below. The recorder is created after it
    // and cleared so that counting starts at zero.
    library.setTracks(reference.tracks);
    Recorder recorder(library);
    recorder.lists.clear();
    recorder.rows.clear();
    int saves = 1;
    // Its own generator, so the changes run as they did without the lookups.
    Sequence queries(7);

    // Returns whether the step publishes: a step that finds nothing to change
    // (an unknown id) neither publishes nor saves.
    const auto applyOne = [&](int kind) -> bool {
        // Kinds 0 to 7 are one operation each, and the return value tells whether it should
        // publish. Batches draw only 0 to 6, so setTracks never runs inside a batch.
        switch (kind) {
        case 0: {
            const Track t = seq.freshTrack();
            library.addTrack(t);
            reference.tracks.append(t);
            return true;
        }
        case 1: {
            QList<Track> more;
            // Draws 0 to 4 tracks; an empty addTracks publishes nothing.
            for (int n = seq.below(5); n > 0; --n)
                more.append(seq.freshTrack());
            library.addTracks(more);
            reference.tracks.append(more);
            return !more.isEmpty();
        }
        case 2: {
            // Fresh content under an id that may or may not be known; replaceTrack reports whether
            // it found the id, and only a known id publishes.
            Track t = seq.freshTrack();
            t.id = seq.anyID(reference.tracks);
            const bool known = reference.indexOf(t.id) >= 0;
            EXPECT_EQ(library.replaceTrack(t), known);
            reference.replace(t);
            return known;
        }
        case 3: {
            const QUuid id = seq.anyID(reference.tracks);
            // In one case out of three the genre is cleared, which tests an empty value as well as
            // a set one.
            const QString genre = seq.below(3) == 0 ? QString() : QStringLiteral("Genre %1").arg(seq.below(3));
            const auto edit = [&genre](Track &t) { t.genre = genre; };
            const qsizetype i = reference.indexOf(id);
            EXPECT_EQ(library.modifyTrack(id, edit), i >= 0);
            if (i >= 0)
                edit(reference.tracks[i]);
            return i >= 0;
        }
        case 4: {
            const QUuid id = seq.anyID(reference.tracks);
            library.removeTrack(id);
            reference.remove({id});
            return true; // removeTrack saves even when the id is unknown, as it always did
        }
        case 5: {
            QSet<QUuid> ids;
            // Draws up to 3 or up to 39 ids, and duplicates collapse in the set. The expected
            // count comes from the reference, so unknown ids add nothing and a duplicated id
            // counts each record removed.
            for (int n = seq.below(seq.below(2) ? 4 : 40); n > 0; --n)
                ids.insert(seq.anyID(reference.tracks));
            const qsizetype before = reference.tracks.size();
            reference.remove(ids);
            const qsizetype removed = before - reference.tracks.size();
            EXPECT_EQ(library.removeTracks(ids), removed);
            return removed > 0;
        }
        case 6: {
            Track t = seq.freshTrack();
            // The returned track must equal the reference's, whether it replaced a signature match
            // or was appended.
            EXPECT_EQ(library.addOrReplaceTrack(t), reference.addOrReplace(t));
            return true;
        }
        case 7: {
            QList<Track> next = reference.tracks;
            // A shuffle seeded from seq keeps the run reproducible. Keeping three quarters with
            // integer division (1201 gives 900) and appending one fresh track makes a step that
            // removes, reorders and adds at once.
            std::shuffle(next.begin(), next.end(), std::mt19937(unsigned(seq.below(1000))));
            next.resize(next.size() * 3 / 4);
            next.append(seq.freshTrack());
            library.setTracks(next);
            reference.tracks = next;
            return true;
        }
        }
        return false;
    };

    // SCOPED_TRACE tags any failure with its step number.
    for (int step = 0; step < 1000; ++step) {
        SCOPED_TRACE(step);
        const QList<Track> before = reference.tracks;
        bool publishes = false;
        // One step in eight is a batch of 1 to 6 operations. applyOne is written first in the ||
        // so every operation runs even after publishes is already true.
        if (seq.below(8) == 0) {
            library.batch([&] {
                for (int n = 1 + seq.below(6); n > 0; --n)
                    publishes = applyOne(seq.below(7)) || publishes;
                // Reads inside a batch already see its changes.
                EXPECT_EQ(library.tracks(), reference.tracks);
            });
        } else {
            publishes = applyOne(seq.below(8));
        }
        // A batch counts as one save, however many of its operations publish.
        saves += publishes ? 1 : 0;
        ASSERT_EQ(library.tracks(), reference.tracks);
        EXPECT_EQ(recorder.lists.count(), publishes ? 1 : 0);
        recorder.lists.clear();
        // The expected changes for the step, batch or single operation, are computed only from the
        // list before and after it.
        const RecordChanges expected = difference(before, reference.tracks);
        const RecordChanges got = recorder.take();
        EXPECT_EQ(got.added, expected.added);
        EXPECT_EQ(got.removed, expected.removed);
        EXPECT_EQ(got.changed, expected.changed);
        EXPECT_EQ(got.reordered, expected.reordered);
        QList<TrackSignature> wanted;
        // Draws 1 to 3 fresh signatures from the separate queries generator.
        for (int n = queries.below(3); n >= 0; --n)
            wanted.append(TrackSignature(queries.freshTrack()));
        EXPECT_EQ(library.existingTrack(wanted), reference.existing(wanted));
        // Every hundredth step, starting at step 0, each id is checked with findTrack against the
        // first reference record with that id.
        if (step % 100 == 0) {
            for (const Track &t : reference.tracks)
                ASSERT_EQ(*library.findTrack(t.id), reference.tracks[reference.indexOf(t.id)]);
        }
    }
    EXPECT_EQ(library.saveCount(Store::library), saves);
    // flush writes the pending save, so the store file can be compared byte for byte with the
    // encoding of the reference list. Reopening checks that the file loads back into the same
    // tracks.
    library.flush();
    EXPECT_EQ(appData.read(TempAppData::storePath(Store::library)), StoreCodec::encodeTracks(reference.tracks));
    Library reopened(library.rootURL());
    EXPECT_EQ(reopened.tracks(), reference.tracks);
}

// One batch over several collections: each changed collection publishes
// once (row-level signal, then the whole list), each store saves once, and
// podcasts and episodes share one save of their file.
TEST(LibraryChanges, BatchPublishesEachCollectionOnceAndSavesEachStoreOnce)
{
    TempAppData appData;
    zelto::test::ScopedClock clock(700000000.0);
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    // a and b differ only in id, and e1 and e2 likewise.
    Track a;
    a.id = QUuid::createUuid();
    a.title = QStringLiteral("A");
    Track b = a;
    b.id = QUuid::createUuid();
    Episode e1;
    e1.id = QUuid::createUuid();
    Episode e2 = e1;
    e2.id = QUuid::createUuid();
    // One batch touches both the tracks and the episodes. After flush the test expects exactly one
    // save of the library store and one of the podcasts store.
    library.batch([&] {
        library.addTracks({a, b});
        library.addEpisodes({e1, e2});
    });
    library.flush();
    const int trackSaves = library.saveCount(Store::library);
    const int podcastSaves = library.saveCount(Store::podcasts);
    EXPECT_EQ(trackSaves, 1);
    EXPECT_EQ(podcastSaves, 1);

    QList<QString> order;
    // The returned handler appends the label; the labels are string literals, so the pointers stay
    // valid.
    const auto log = [&order](const char *what) { return [&order, what] { order.append(QLatin1String(what)); }; };
    QObject::connect(&library, &Library::trackRowsChanged, log("trackRows"));
    QObject::connect(&library, &Library::tracksChanged, log("tracks"));
    QObject::connect(&library, &Library::playlistRowsChanged, log("playlistRows"));
    QObject::connect(&library, &Library::playlistsChanged, log("playlists"));
    QObject::connect(&library, &Library::episodeRowsChanged, log("episodeRows"));
    QObject::connect(&library, &Library::episodesChanged, log("episodes"));
    QObject::connect(&library, &Library::podcastsChanged, log("podcasts"));
    QSignalSpy trackRows(&library, &Library::trackRowsChanged);
    QSignalSpy playlistRows(&library, &Library::playlistRowsChanged);
    QSignalSpy episodeRows(&library, &Library::episodeRowsChanged);

    Playlist playlist;
    {
        // Batch objects nest. Nothing is published until the outer one ends, so the order log is
        // still empty at the check below, while reads already see A2.
        Library::Batch outer(library);
        library.modifyTrack(a.id, [](Track &t) { t.title = QStringLiteral("A2"); });
        library.removeTrack(b.id);
        playlist = library.createPlaylist(QStringLiteral("P"));
        {
            Library::Batch inner(library);
            // b is re-added with the content it had before the outer batch removed it, so the net
            // result for b is no change.
            library.addTrack(b); // back as it was: no change for b
            // A default Track carries a null id, so removeTracks({QUuid()}) removes it again
            // within the same batch.
            library.addTrack(Track{});
            library.removeTracks({QUuid()}); // added and removed: no change
            library.modifyEpisode(e1.id, [](Episode &e) { e.isPlayed = true; });
            library.removeEpisodes({e2.id});
        }
        EXPECT_TRUE(order.isEmpty());
        EXPECT_EQ(library.findTrack(a.id)->title, QStringLiteral("A2"));
    }
    // Each changed collection emits its row-level signal and then its list signal, in the order
    // tracks, playlists, episodes. podcastsChanged does not appear because no podcast changed.
    EXPECT_EQ(order, (QList<QString>{QStringLiteral("trackRows"), QStringLiteral("tracks"),
                                      QStringLiteral("playlistRows"), QStringLiteral("playlists"),
                                      QStringLiteral("episodeRows"), QStringLiteral("episodes")}));
    ASSERT_EQ(trackRows.count(), 1);
    // The braces follow added, removed, changed, reordered, as the playlist (created) and e2
    // (removed) expectations show. Only a's edit survives the batch.
    EXPECT_EQ(trackRows[0][0].value<RecordChanges>(), (RecordChanges{{}, {}, {a.id}, false}));
    ASSERT_EQ(playlistRows.count(), 1);
    EXPECT_EQ(playlistRows[0][0].value<RecordChanges>(), (RecordChanges{{playlist.id}, {}, {}, false}));
    ASSERT_EQ(episodeRows.count(), 1);
    EXPECT_EQ(episodeRows[0][0].value<RecordChanges>(), (RecordChanges{{}, {e2.id}, {e1.id}, false}));
    // The episode edits save the podcasts store; the playlist's creation is the first save of its
    // store, and smart playlists are never saved.
    EXPECT_EQ(library.saveCount(Store::library), trackSaves + 1);
    EXPECT_EQ(library.saveCount(Store::playlists), 1);
    EXPECT_EQ(library.saveCount(Store::podcasts), podcastSaves + 1);
    EXPECT_EQ(library.saveCount(Store::smartPlaylists), 0);

    // A change made by a handler is published on its own, after.
    QObject::connect(&library, &Library::tracksChanged, &library, [&library, &playlist] {
        if (library.findPlaylist(playlist.id)->name == QLatin1String("P"))
            library.updatePlaylist(Playlist{playlist.id, QStringLiteral("renamed"), {}, 0, 0});
    });
    trackRows.clear();
    playlistRows.clear();
    library.removeTracks({b.id});
    EXPECT_EQ(trackRows.count(), 1);
    ASSERT_EQ(playlistRows.count(), 1);
    EXPECT_EQ(playlistRows[0][0].value<RecordChanges>().changed, QList<QUuid>{playlist.id});
    EXPECT_EQ(library.findPlaylist(playlist.id)->name, QStringLiteral("renamed"));
}

// A large library builds its index and signature groups on the pool after
// the start. Whether they land before the first change, after one (and are
// then refused as built for other records), or while the pool is held until
// the change has been made, every lookup after each change agrees with a
// plain list, and an edit or a removal reaches the first record with its id.
TEST(LibraryChanges, LookupsBuiltAheadAgreeWithAListAfterEveryChange)
{
    // For landing 0 the build ends before any change, for 1 it ends after the first change, and
    // for 2 the pool is held until after the second change.
    for (const int landing : {0, 1, 2}) {
        SCOPED_TRACE(landing);
        TempAppData appData;
        Sequence seq(91u + unsigned(landing));
        Reference reference;
        for (int n = 0; n < 5000; ++n)
            reference.tracks.append(seq.freshTrack());
        // The copy of record 17 keeps its id, so findTrack, edits and the first-record rule are
        // tested against a duplicated id.
        reference.tracks.append(reference.tracks[17]);   // an id held twice: the first is the one found
        reference.tracks.last().title = QStringLiteral("Second of its id");
        Library::StoreContents stores;
        // The tracks are handed to the constructor as store contents, which starts the lookup
        // build without a setTracks call.
        stores.tracks = RecordList<Track>::fromList(reference.tracks);
        std::optional<zelto::test::HeldPool> held;
        // The pool is held before the library is built, so the build cannot finish until held is
        // reset.
        if (landing == 2)
            held.emplace(utilityPool());
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))), std::move(stores));
        QSignalSpy built(&library, &Library::trackLookupsBuilt);
        ASSERT_TRUE(library.isBuildingTrackLookups());
        if (landing == 0) {
            // Waits up to 30 seconds for the build before any change.
            ASSERT_TRUE(built.wait(30000));
        }

        Sequence queries(5);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            switch (step % 4) {
            case 0: {
                // The id is taken from the list, so modifyTrack must report success.
                const QUuid id = reference.tracks[seq.below(int(reference.tracks.size()))].id;
                const auto edit = [](Track &t) { t.title += u'!'; };
                ASSERT_TRUE(library.modifyTrack(id, edit));
                edit(reference.tracks[reference.indexOf(id)]);
                break;
            }
            case 1: {
                const Track t = seq.freshTrack();
                EXPECT_EQ(library.addOrReplaceTrack(t), reference.addOrReplace(t));
                break;
            }
            case 2: {
                const QUuid id = reference.tracks[seq.below(int(reference.tracks.size()))].id;
                const qsizetype before = reference.tracks.size();
                reference.remove({id});
                // The expected count comes from the reference, which removes every record with the
                // id; if record 17's id is picked, that count is 2.
                EXPECT_EQ(library.removeTracks({id}), before - reference.tracks.size());
                break;
            }
            case 3: {
                QList<Track> more{seq.freshTrack(), seq.freshTrack()};
                library.addTracks(more);
                reference.tracks.append(more);
                break;
            }
            }
            // The wait comes after step 0's edit, so the finished build describes the list as it
            // was before that edit.
            if (step == 0 && landing == 1) {
                ASSERT_TRUE(built.wait(30000));
            }
            // Releases the pool only after step 1's addOrReplace, then waits for the build.
            if (step == 1 && held) {
                held.reset();
                ASSERT_TRUE(built.wait(30000));
            }
            ASSERT_EQ(library.tracks(), reference.tracks);
            QList<TrackSignature> wanted;
            for (int n = queries.below(3); n >= 0; --n)
                wanted.append(TrackSignature(queries.freshTrack()));
            // One signature comes from a record in the list, so each query includes a likely match
            // as well as fresh signatures.
            wanted.append(TrackSignature(reference.tracks[queries.below(int(reference.tracks.size()))]));
            EXPECT_EQ(library.existingTrack(wanted), reference.existing(wanted));
        }
        for (const Track &t : reference.tracks)
            ASSERT_EQ(*library.findTrack(t.id), reference.tracks[reference.indexOf(t.id)]);
        // After every landing, the build must be over by the end of the run.
        EXPECT_FALSE(library.isBuildingTrackLookups());
    }
}
