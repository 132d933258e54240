/*
 * Tests how Library matches a folder scan against the tracks it stores. A table-driven test feeds
 * labelled rows through Library::reconcile and Library::reconcileDiff and reads the results back
 * as labels such as "s1=f2". The later tests write real tagged files under temporary folders and
 * run scanAndReconcile, moving, copying, retagging and deleting files between runs. RepeatableIds
 * swaps the source of new uuids so two computations of one case draw the same ids. WholeFrom, with
 * the LibraryReconcileTesting hooks, chooses whether a reconcile is taken in whole or record by
 * record and lets a test act just before it is taken in.
 */
#include "files/FolderScanner.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "library/LibraryReconcileTesting.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"
#include "sync/SyncDiff.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <limits>

using namespace zelto;
using zelto::test::idsOf;
using zelto::test::Tags;
using zelto::test::writeTaggedFile;

namespace {

// One track in a case table. Only label and path must be given; the rest default to a plain track
// titled T, 200 s long, with no genre and bitrate 320.
struct Row
{
    const char *label;  // "s<n>" stored, "f<n>" scanned
    const char *path;
    const char *externalID = nullptr;
    const char *title = "T";
    double duration = 200;
    const char *genre = "";
    qint64 bitrate = 320;
    const char *carries = nullptr;  // a scanned file carrying the id of stored track "s<n>"
};

// Stored labels map to sequential index n and scanned ones to 100 + n. So "s2" gives index 2, "f2"
// index 102, and a file that carries "s2" also gets index 2. Stored tracks get dateAdded 1 and a
// custom tag K holding their label; scanned ones get dateAdded 2 and none. This lets describe tell
// which side each field came from.
Track trackOf(const Row &row)
{
    const QString label = QString::fromUtf8(row.label);
    Track t;
    const QString idOf = row.carries ? QString::fromUtf8(row.carries) : label;
    t.id = test::ScopedSequentialUuids::nth((idOf.startsWith(u's') ? 0 : 100) + idOf.mid(1).toULongLong());
    t.url = QUrl::fromLocalFile(QString::fromUtf8(row.path));
    t.title = QString::fromUtf8(row.title);
    t.artist = QStringLiteral("Artist");
    t.albumArtist = t.artist;
    t.album = QStringLiteral("Album");
    t.genre = QString::fromUtf8(row.genre);
    t.duration = row.duration;
    t.bitrate = row.bitrate;
    if (row.externalID)
        t.externalID = QString::fromUtf8(row.externalID);
    t.dateAdded = label.startsWith(u's') ? 1 : 2;
    if (label.startsWith(u's'))
        t.customTags = {{QStringLiteral("K"), label}};
    return t;
}

// "s1" for a stored track as stored, "f2" for a scanned one as scanned
// ("f2*" when it was given a new id), "s1=f2" for stored track s1 refreshed
// from file f2. Fails on anything else.
QString describe(const Track &track, const QList<Row> &stored, const QList<Row> &scanned)
{
    std::optional<Track> storedTrack;
    QString storedLabel;
    for (const Row &s : stored) {
        if (trackOf(s).id == track.id) {
            storedTrack = trackOf(s);
            storedLabel = QString::fromUtf8(s.label);
        }
    }
    // A scanned file at the track's url explains it in one of two ways. Either it is a new track
    // equal to the file apart from its id, or it is the stored track refreshed from the file
    // through preservingIdentity.
    for (const Row &f : scanned) {
        const Track file = trackOf(f);
        if (file.url != track.url)
            continue;
        Track renamed = file;
        renamed.id = track.id;
        // Only when no stored row has this id. An id differing from the file's own means a new one
        // was drawn, marked with a star.
        if (!storedTrack && track == renamed)
            return QString::fromUtf8(f.label) + (track.id == file.id ? QString() : QStringLiteral("*"));
        if (storedTrack && track == file.preservingIdentity(*storedTrack))
            return storedLabel + u'=' + QString::fromUtf8(f.label);
    }
    // No file explains the track, so it must be the stored track left exactly as it was.
    if (storedTrack && track == *storedTrack)
        return storedLabel;
    // Anything else yields a label that no expectation contains, so the comparison fails and shows
    // the path.
    return QStringLiteral("<unexpected %1>").arg(track.url.toLocalFile());
}

QStringList describeAll(const QList<Track> &tracks, const QList<Row> &stored, const QList<Row> &scanned)
{
    QStringList out;
    for (const Track &t : tracks)
        out.append(describe(t, stored, scanned));
    return out;
}

// New ids from a sequence far from the table's, started again for each
// computation so that two computations of one case agree.
class RepeatableIds
{
public:
    RepeatableIds()
    {
        // Each instance starts again at index 1000, above every index the case tables use (at most
        // 105). A reconcile and a reconcileDiff of one case therefore hand out identical new ids.
        setUuidSource([n = quint64(1000)]() mutable { return test::ScopedSequentialUuids::nth(n++); });
    }
    // Resets the source to an empty function when the scope ends.
    ~RepeatableIds() { setUuidSource({}); }
    RepeatableIds(const RepeatableIds &) = delete;
    RepeatableIds &operator=(const RepeatableIds &) = delete;
};

QStringList split(const char *text)
{
    // Space-separated labels to a list; an empty expectation string gives an empty list.
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(Reconcile, matchesByPlaceThenCarriedIDThenIdentifierThenSignature)
{
    // referenced lists stored labels whose ids are passed in as referenced; the report is expected
    // to echo the missing ones in removedReferenced. apply asks for removals to be applied.
    // confirmed, when set, limits them to the listed labels.
    struct Case
    {
        const char *name;
        QList<Row> stored;
        QList<Row> scanned;
        QList<const char *> referenced;
        bool apply;
        std::optional<QList<const char *>> confirmed;
        // Expected labels, space separated, for the result list and then for the added, moved,
        // updated, removedCandidates and removedReferenced lists of the report.
        const char *tracks, *added, *moved, *updated, *removed, *removedReferenced;
        bool candidatesStay = false;  // with removals applied, some candidates were not confirmed
    };
    // Take the copy case as an example. f1 at /a/1 carries s1's id, but f3 sits at s1's place
    // /b/1. Place wins, so s1 is refreshed from f3 (s1=f3), and f1 is added under a drawn id
    // (f1*). In the shared-identifier case, f1 and f2 take s1 and s2 by identifier X and f3
    // updates s3 at its place. f4 falls back to s4's signature, and f5 matches nothing and is
    // added.
    const Case cases[] = {
        {"unchanged folder", {{"s1", "/a"}, {"s2", "/b", "X"}}, {{"f1", "/a"}, {"f2", "/b", "X"}}, {}, false, {},
         "s1=f1 s2=f2", "", "", "", "", ""},
        {"identifier follows a moved and retagged file to a free place",
         {{"s1", "/a", "X", "Old"}, {"s2", "/b", nullptr, "Other"}}, {{"f1", "/c", "X", "New"}, {"f2", "/b", nullptr, "Other"}},
         {}, false, {}, "s1=f1 s2=f2", "", "s1=f1", "", "", ""},
        {"a file at a track's place is that track's, whatever identifier it holds",
         {{"s1", "/a", "X", "Old"}, {"s2", "/b", nullptr, "Other"}}, {{"f1", "/b", "X", "New"}}, {}, false, {},
         "s2=f1 s1", "", "", "s2=f1", "s1", ""},
        {"an album and a compilation sharing recordings keep their tracks, either scan order",
         {{"s1", "/album/1", "X", "One"}, {"s2", "/album/2", "Y", "Two"}, {"s3", "/best/1", "Y", "Two"}, {"s4", "/best/2", "X", "One"}},
         {{"f3", "/best/1", "Y", "Two"}, {"f4", "/best/2", "X", "One"}, {"f1", "/album/1", "X", "One"}, {"f2", "/album/2", "Y", "Two"}},
         {}, false, {}, "s1=f1 s2=f2 s3=f3 s4=f4", "", "", "", "", ""},
        {"a copy sorted before its original gets a new id; the original keeps its track",
         {{"s1", "/b/1", nullptr, "One"}, {"s2", "/b/2", "X", "Two"}},
         {{"f1", "/a/1", nullptr, "One", 200, "", 320, "s1"}, {"f2", "/a/2", "X", "Two", 200, "", 320, "s2"},
          {"f3", "/b/1", nullptr, "One", 200, "", 320, "s1"}, {"f4", "/b/2", "X", "Two", 200, "", 320, "s2"}},
         {}, false, {}, "s1=f3 s2=f4 f1* f2*", "f1* f2*", "", "", "", ""},
        {"a carried id goes to a moved file before an identifier; a second carrier falls back to the identifier",
         {{"s1", "/a", "X", "One"}, {"s2", "/b", "X", "One"}},
         {{"f1", "/c", "X", "One", 200, "", 320, "s2"}, {"f2", "/d", "X", "One", 200, "", 320, "s2"}, {"f3", "/e", "X", "One"}},
         {}, false, {}, "s1=f2 s2=f1 f3", "f3", "s2=f1 s1=f2", "", "", ""},
        {"a shared identifier takes the next free track, then path, then signature, then adds",
         {{"s1", "/a", "X"}, {"s2", "/b", "X"}, {"s3", "/c", nullptr, "Three"}, {"s4", "/d", nullptr, "Four"}},
         {{"f1", "/e", "X"}, {"f2", "/f", "X"}, {"f3", "/c", "X", "Three"}, {"f4", "/g", "X", "Four"}, {"f5", "/h", "X", "Five"}},
         {}, false, {}, "s1=f1 s2=f2 s3=f3 s4=f4 f5", "f5", "s1=f1 s2=f2 s4=f4", "s3=f3", "", ""},
        {"signature durations: 2.0 s apart matches, 2.01 s does not, 0 matches anything",
         {{"s1", "/a", nullptr, "One", 200}, {"s2", "/b", nullptr, "Two", 200}, {"s3", "/c", nullptr, "Three", 0}},
         {{"f1", "/x", nullptr, "one ", 202}, {"f2", "/y", nullptr, "Two", 202.01}, {"f3", "/z", nullptr, "THREE", 500}},
         {}, false, {}, "s1=f1 s3=f3 s2 f2", "f2", "s1=f1 s3=f3", "", "s2", ""},
        {"lost identifier without a matching signature is a new track",
         {{"s1", "/a", "X", "One"}}, {{"f1", "/b", nullptr, "Renamed"}}, {}, false, {},
         "s1 f1", "f1", "", "", "s1", ""},
        {"duration change of 0.5 s is no update, 0.51 s is",
         {{"s1", "/a", nullptr, "One", 200}, {"s2", "/b", nullptr, "Two", 200}},
         {{"f1", "/a", nullptr, "One", 200.5}, {"f2", "/b", nullptr, "Two", 200.51}}, {}, false, {},
         "s1=f1 s2=f2", "", "", "s2=f2", "", ""},
        {"bit rate alone is no update; genre and a lost identifier are",
         {{"s1", "/a", nullptr, "T", 200, "", 320}, {"s2", "/b", nullptr, "T2", 200, "Rock"}, {"s3", "/c", "X", "T3"}},
         {{"f1", "/a", nullptr, "T", 200, "", 128}, {"f2", "/b", nullptr, "T2", 200, "Jazz"}, {"f3", "/c", nullptr, "T3"}},
         {}, false, {}, "s1=f1 s2=f2 s3=f3", "", "", "s2=f2 s3=f3", "", ""},
        {"missing tracks stay without removals, before the added ones",
         {{"s1", "/a", nullptr, "One"}, {"s2", "/b", nullptr, "Two"}}, {{"f2", "/b", nullptr, "Two"}, {"f3", "/c", nullptr, "New"}},
         {"s1"}, false, {}, "s2=f2 s1 f3", "f3", "", "", "s1", "s1"},
        {"applied removals take every missing track, referenced ones too",
         {{"s1", "/a", nullptr, "One"}, {"s2", "/b", nullptr, "Two"}, {"s3", "/c", nullptr, "Three"}},
         {{"f3", "/c", nullptr, "Three"}}, {"s1"}, true, {}, "s3=f3", "", "", "", "s1 s2", "s1"},
        {"applied removals limited to the confirmed ones",
         {{"s1", "/a", nullptr, "One"}, {"s2", "/b", nullptr, "Two"}, {"s3", "/c", nullptr, "Three"}},
         {{"f3", "/c", nullptr, "Three"}}, {}, true, QList<const char *>{"s1"}, "s3=f3 s2", "", "", "", "s1 s2", "", true},
        {"an empty scan makes every track a candidate", {{"s1", "/a"}, {"s2", "/b"}}, {}, {}, false, {},
         "s1 s2", "", "", "", "s1 s2", ""},
    };

    // Across the table, signatures match within 2.0 s (202 against 200) and not at 202.01, and a
    // stored 0 matches any duration. A refresh counts as an update only when duration moves by
    // more than 0.5 s or a descriptive field changes; bit rate alone never does. Missing tracks
    // stay in place ahead of the added ones unless removals are applied.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Track> stored, scanned;
        for (const Row &s : c.stored)
            stored.append(trackOf(s));
        for (const Row &f : c.scanned)
            scanned.append(trackOf(f));
        // Labels resolve to ids through trackOf, which ignores the path, so any path serves here.
        const auto idOf = [](const char *label) { return trackOf({label, "/"}).id; };
        QSet<QUuid> referenced;
        for (const char *label : c.referenced)
            referenced.insert(idOf(label));
        std::optional<QSet<QUuid>> confirmed;
        if (c.confirmed) {
            confirmed.emplace();
            for (const char *label : *c.confirmed)
                confirmed->insert(idOf(label));
        }

        // The RepeatableIds scope covers only this call. reconcileDiff below therefore starts the
        // same id sequence again and draws the same new ids.
        const ReconcileResult result = [&] {
            RepeatableIds ids;
            return Library::reconcile(stored, scanned, referenced, c.apply, confirmed);
        }();
        const ReconcileReport &report = result.report;
        const QList<QUuid> resultIDs = idsOf(result.tracks);
        // A duplicate id would shrink the set below the list's size.
        EXPECT_EQ(QSet<QUuid>(resultIDs.cbegin(), resultIDs.cend()).size(), resultIDs.size())
            << "every track has an id of its own";
        EXPECT_EQ(describeAll(result.tracks, c.stored, c.scanned), split(c.tracks));
        EXPECT_EQ(describeAll(report.added, c.stored, c.scanned), split(c.added));
        EXPECT_EQ(describeAll(report.moved, c.stored, c.scanned), split(c.moved));
        EXPECT_EQ(describeAll(report.updated, c.stored, c.scanned), split(c.updated));
        EXPECT_EQ(describeAll(report.removedCandidates, c.stored, c.scanned), split(c.removed));
        EXPECT_EQ(describeAll(report.removedReferenced, c.stored, c.scanned), split(c.removedReferenced));
        // Removals count as applied only when requested and every candidate was confirmed. The
        // case that confirms s1 but leaves s2 expects false.
        EXPECT_EQ(report.removalsApplied, c.apply && !c.candidatesStay);
        EXPECT_EQ(report.hasChanges(), !(report.added.isEmpty() && report.moved.isEmpty() && report.updated.isEmpty()
                                         && report.removedCandidates.isEmpty()));

        // The same matching over a snapshot, applied to a library by
        // difference, gives the very same list and report.
        test::TempAppData appData;
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        library.setTracks(stored);
        const RecordList<Track> snapshot = library.tracks();
        const ReconcilePlan plan = [&] {
            RepeatableIds ids;
            return Library::reconcileDiff(snapshot, scanned, referenced, c.apply, confirmed);
        }();
        EXPECT_EQ(plan.report, report);
        // Given the same snapshot the diff was computed from and false, the library has not
        // changed since, so applyReconcile is expected to succeed.
        EXPECT_TRUE(library.applyReconcile(snapshot, plan.diff, false));
        EXPECT_EQ(describeAll(library.tracks(), c.stored, c.scanned), split(c.tracks));
        EXPECT_EQ(library.tracks().toList(), result.tracks);

        // A second run over the result: a diff exactly when the list changes
        // (candidates that stay move behind the files added by the first).
        const RecordList<Track> again = library.tracks();
        const ReconcileResult secondResult = [&] {
            RepeatableIds ids;
            return Library::reconcile(again.toList(), scanned, referenced, c.apply, confirmed);
        }();
        const ReconcilePlan second = [&] {
            RepeatableIds ids;
            return Library::reconcileDiff(again, scanned, referenced, c.apply, confirmed);
        }();
        // An empty diff is expected exactly when a plain reconcile over that list would give the
        // same list back.
        EXPECT_EQ(second.diff.isEmpty(), secondResult.tracks == again.toList());
        EXPECT_TRUE(library.applyReconcile(again, second.diff, false));
        EXPECT_EQ(library.tracks().toList(), secondResult.tracks);
    }
}

// The matching runs over a snapshot while the library goes on: what changed
// since is never overwritten, and a file added meanwhile is not added twice.
TEST(Reconcile, aDiffAppliedAfterOtherChangesKeepsThem)
{
    test::TempAppData appData;
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    const QList<Row> stored{{"s1", "/a", nullptr, "One"}, {"s2", "/b", nullptr, "Two"}, {"s3", "/c", nullptr, "Three"}};
    const QList<Row> scanned{{"f1", "/a", nullptr, "One", 200, "Jazz"}, {"f2", "/b", nullptr, "Two", 200, "Jazz"},
                             {"f4", "/d", nullptr, "Four"}, {"f5", "/e", nullptr, "Five"}};
    QList<Track> storedTracks, scannedTracks;
    for (const Row &row : stored)
        storedTracks.append(trackOf(row));
    for (const Row &row : scanned)
        scannedTracks.append(trackOf(row));
    library.setTracks(storedTracks);
    const RecordList<Track> snapshot = library.tracks();
    // Removals applied, nothing referenced. f1 and f2 bring a Jazz genre, so s1 and s2 would be
    // updated, s3 becomes a candidate, and f4 and f5 would be added.
    const ReconcilePlan plan = Library::reconcileDiff(snapshot, scannedTracks, {}, true);
    ASSERT_FALSE(plan.diff.isEmpty());

    // Meanwhile: s1 edited, s3 edited (a removal candidate), f4's file
    // added by the watcher.
    library.modifyTrack(storedTracks[0].id, [](Track &t) { t.title = QStringLiteral("Edited"); });
    library.modifyTrack(storedTracks[2].id, [](Track &t) { t.title = QStringLiteral("Kept"); });
    Track watched = trackOf(scanned[2]);
    // A fresh id, so only its place ties this track to f4's file.
    watched.id = QUuid::createUuid();
    library.addTrack(watched);
    const QList<Track> before = library.tracks();

    QSignalSpy published(&library, &Library::tracksChanged);
    // With false the diff is refused because the library changed after the snapshot. No track
    // changes and no tracksChanged signal goes out.
    EXPECT_FALSE(library.applyReconcile(snapshot, plan.diff, false));
    EXPECT_EQ(library.tracks().toList(), before);
    EXPECT_EQ(published.count(), 0);

    // With true the diff is applied over the newer list in a single tracksChanged signal.
    EXPECT_TRUE(library.applyReconcile(snapshot, plan.diff, true));
    EXPECT_EQ(published.count(), 1);
    const QList<Track> after = library.tracks();
    ASSERT_EQ(after.size(), 5);
    // s1 changed after the snapshot, so its edit stands and the scan's Jazz genre is not applied;
    // s2 was untouched and takes it.
    EXPECT_EQ(after[0].title, QStringLiteral("Edited"));
    EXPECT_EQ(after[0].genre, QString());
    EXPECT_EQ(after[1].genre, QStringLiteral("Jazz"));
    // s3 was a removal candidate but was edited since the snapshot, so it stays.
    EXPECT_EQ(after[2].title, QStringLiteral("Kept"));
    // The watcher's track stands for f4's file, so only f5 is added, giving five tracks in all.
    EXPECT_EQ(after[3].id, watched.id);
    EXPECT_EQ(after[4].url, QUrl::fromLocalFile(QStringLiteral("/e")));
}

TEST(Reconcile, metadataDiffersComparesDescriptiveFieldsOnly)
{
    Track base;
    base.title = QStringLiteral("T");
    base.year = 1999;
    base.duration = 100;
    base.externalID = QStringLiteral("X");
    struct Case
    {
        const char *name;
        std::function<void(Track &)> change;
        bool differs;
    };
    // Durations within 0.5 s either way count as the same, while 0.51 s differs. The last case
    // shows that place, format, rates, dateAdded, release ids, custom tags and artwork never
    // count.
    const Case cases[] = {
        {"nothing", [](Track &) {}, false},
        {"title", [](Track &t) { t.title = QStringLiteral("t"); }, true},
        {"album artist", [](Track &t) { t.albumArtist = QStringLiteral("A"); }, true},
        {"genre", [](Track &t) { t.genre = QStringLiteral("G"); }, true},
        {"year gone", [](Track &t) { t.year.reset(); }, true},
        {"track number appears", [](Track &t) { t.trackNumber = 1; }, true},
        {"disc number appears", [](Track &t) { t.discNumber = 1; }, true},
        {"duration +0.5", [](Track &t) { t.duration = 100.5; }, false},
        {"duration -0.51", [](Track &t) { t.duration = 99.49; }, true},
        {"external id gone", [](Track &t) { t.externalID.reset(); }, true},
        {"bpm appears", [](Track &t) { t.bpm = 120; }, true},
        {"url, format, rates, date, releases, custom tags, artwork",
         [](Track &t) {
             t.url = QUrl::fromLocalFile(QStringLiteral("/x"));
             t.format = AudioFormat::ogg;
             t.bitrate = 1;
             t.sampleRate = 2;
             t.dateAdded = 3;
             t.releaseMBID = QStringLiteral("r");
             t.releaseGroupMBID = QStringLiteral("g");
             t.customTags = {{QStringLiteral("a"), QStringLiteral("b")}};
             t.artworkData = QByteArray("p");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Track changed = base;
        c.change(changed);
        EXPECT_EQ(Library::metadataDiffers(base, changed), c.differs);
    }
}

TEST(Reconcile, scanAndReconcileFollowsFilesChangedBehindTheLibrarysBack)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString a = writeTaggedFile(root, QStringLiteral("in/a.flac"), {QStringLiteral("One"), QStringLiteral("Artist"), QStringLiteral("Album"), 1, {}, QStringLiteral("id-one")});
    const QString b = writeTaggedFile(root, QStringLiteral("in/b.mp3"), {QStringLiteral("Two"), QStringLiteral("Artist"), QStringLiteral("Album"), 2});
    const QString c = writeTaggedFile(root, QStringLiteral("in/c.ogg"), {QStringLiteral("Three"), QStringLiteral("Artist"), QStringLiteral("Album"), 3});
    const QString d = writeTaggedFile(root, QStringLiteral("in/d.wav"), {QStringLiteral("Four"), QStringLiteral("Artist"), QStringLiteral("Album"), 4});
    Library library(QUrl::fromLocalFile(root));

    // First run over an empty library adds every file.
    ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    ASSERT_EQ(report.added.size(), 4);
    EXPECT_EQ(library.tracks(), report.added);
    const QList<QUuid> ids = idsOf(library.tracks());
    const Playlist playlist = library.createPlaylist(QStringLiteral("P"));
    // d goes into a playlist, so when its file is later deleted it is reported as referenced.
    library.addTrack(ids[3], playlist.id);

    // An import from outside the root, then organizing brings it in too.
    writeTaggedFile(appData.path(QStringLiteral("import")), QStringLiteral("x.m4a"), {QStringLiteral("Six"), QStringLiteral("Other"), QStringLiteral("Record")});
    // scanFolder only reads tracks from a folder; the track enters the library through addTrack.
    const QList<Track> imported = Library::scanFolder(QUrl::fromLocalFile(appData.path(QStringLiteral("import"))));
    ASSERT_EQ(imported.size(), 1);
    library.addTrack(imported[0]);

    // Organizing moves each file under Artist/Album, named from track number and title, e.g. "01
    // One.flac"; the import without a number becomes "Six.m4a". The moves leave both source
    // folders empty.
    test::awaitTask(library.organizeFiles());
    EXPECT_EQ(library.tracks()[0].url, QUrl::fromLocalFile(root + QStringLiteral("/Artist/Album/01 One.flac")));
    EXPECT_EQ(library.tracks()[4].url, QUrl::fromLocalFile(root + QStringLiteral("/Other/Record/Six.m4a")));
    EXPECT_TRUE(QDir(root + QStringLiteral("/in")).isEmpty());
    EXPECT_TRUE(QDir(appData.path(QStringLiteral("import"))).isEmpty());
    const QList<Track> organized = library.tracks();
    const int savesBefore = library.saveCount(Library::Store::library);
    QSignalSpy rows(&library, &Library::trackRowsChanged);
    QSignalSpy whole(&library, &Library::tracksChanged);
    // Scanning the freshly organised folder must change nothing.
    report = test::awaitTask(library.scanAndReconcile());
    EXPECT_FALSE(report.hasChanges());
    EXPECT_EQ(idsOf(library.tracks()), idsOf(organized));
    // Nothing changed: nothing is published or saved.
    EXPECT_EQ(rows.count() + whole.count(), 0);
    EXPECT_EQ(library.saveCount(Library::Store::library), savesBefore);

    // Behind the library's back: a moved and renamed (found by its MusicBrainz
    // id), b renamed (by its own id tag), c retagged in place, d deleted, e new.
    const QString folder = root + QStringLiteral("/Artist/Album/");
    QDir().mkpath(root + QStringLiteral("/elsewhere"));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("01 One.flac"), root + QStringLiteral("/elsewhere/renamed.flac")));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("02 Two.mp3"), folder + QStringLiteral("two (copy).mp3")));
    test::retag(folder + QStringLiteral("03 Three.ogg"), {QStringLiteral("Three"), QStringLiteral("Artist"), QStringLiteral("Album"), 33});
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("04 Four.wav")));
    writeTaggedFile(root, QStringLiteral("new/e.flac"), {QStringLiteral("Five"), QStringLiteral("Artist"), QStringLiteral("Album")});

    // Expected outcome: a and b are moved, c is updated with track number 33, d is a removal
    // candidate and referenced by the playlist, and e is added.
    report = test::awaitTask(library.scanAndReconcile());
    // In scan order.
    ASSERT_EQ(idsOf(report.moved), (QList<QUuid>{ids[1], ids[0]}));
    EXPECT_EQ(report.moved[0].url, QUrl::fromLocalFile(folder + QStringLiteral("two (copy).mp3")));
    EXPECT_EQ(report.moved[1].url, QUrl::fromLocalFile(root + QStringLiteral("/elsewhere/renamed.flac")));
    ASSERT_EQ(report.updated.size(), 1);
    EXPECT_EQ(report.updated[0].id, ids[2]);
    EXPECT_EQ(report.updated[0].trackNumber, 33);
    EXPECT_EQ(idsOf(report.removedCandidates), QList<QUuid>{ids[3]});
    EXPECT_EQ(idsOf(report.removedReferenced), QList<QUuid>{ids[3]});
    ASSERT_EQ(report.added.size(), 1);
    EXPECT_EQ(report.added[0].title, QStringLiteral("Five"));
    // Matched, then missing, then new.
    EXPECT_EQ(idsOf(library.tracks()), (QList<QUuid>{ids[0], ids[1], ids[2], imported[0].id, ids[3], report.added[0].id}));

    // The user confirms that report; meanwhile c goes missing too. Only d leaves.
    const ReconcileReport confirmed = report;
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("03 Three.ogg")));
    QSet<QUuid> confirmedIDs;
    for (const Track &t : confirmed.removedCandidates)
        confirmedIDs.insert(t.id);
    // Only d was confirmed. c went missing after the report, so it is a new, unconfirmed
    // candidate: removalsApplied is false and c stays, moved behind the others.
    report = test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(confirmedIDs)));
    // c stays, so the removals are not all applied.
    EXPECT_FALSE(report.removalsApplied);
    EXPECT_EQ(idsOf(report.removed), QList<QUuid>{ids[3]});
    EXPECT_EQ(idsOf(report.removedCandidates), (QList<QUuid>{ids[2], ids[3]}));
    EXPECT_EQ(idsOf(library.tracks()), (QList<QUuid>{ids[0], ids[1], imported[0].id, confirmed.added[0].id, ids[2]}));
    // The playlist still holds d's id after d has left the library.
    EXPECT_EQ(library.playlists()[0].trackIDs, QList<QUuid>{ids[3]});

    // The root gone (a drive not mounted): an error, and nothing changes.
    const QList<Track> before = library.tracks();
    const int saves = library.saveCount(Library::Store::library);
    ASSERT_TRUE(QDir().rename(root, root + QStringLiteral(".away")));
    // The scan's error propagates out of the awaited task, before any track or save changes.
    EXPECT_THROW(test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(confirmedIDs))), FolderScanner::ScanError);
    EXPECT_EQ(library.tracks(), before);
    EXPECT_EQ(library.saveCount(Library::Store::library), saves);
}

// library.json lost and the folder scanned again: every file that carries
// its track's id (as an import or an edit leaves it) comes back under that
// id, so playlists and device selections find their tracks again. A copy of
// one of those files is a track of its own, whichever way it comes in.
TEST(Reconcile, aLibraryRebuiltFromItsFolderKeepsTheIdsItsFilesCarry)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    for (int i = 0; i < 4; ++i)
        writeTaggedFile(root, QStringLiteral("Album/%1.flac").arg(i), Tags(QString::number(i), "Artist", "Album"));
    QList<QUuid> ids;
    QUuid playlistID;
    QUuid deviceID;
    {
        Library library(QUrl::fromLocalFile(root));
        test::awaitTask(library.scanAndReconcile());
        ASSERT_EQ(library.tracks().size(), 4);
        // As an edit leaves them: each file carries its track's id.
        for (const Track &track : library.tracks())
            TagWriter::write(track);
        ids = idsOf(library.tracks());
        const Playlist playlist = library.createPlaylist(QStringLiteral("P"));
        playlistID = playlist.id;
        for (const QUuid &id : std::as_const(ids))
            library.addTrack(id, playlistID);
        DeviceProfile player = library.addDeviceProfile(QStringLiteral("Player"), appData.path(QStringLiteral("player")));
        player.syncScope = SyncScope::selectedPlaylists;
        library.updateDeviceProfile(player);
        deviceID = player.id;
        library.addTracks(QSet<QUuid>{ids[1], ids[2]}, deviceID);
        library.flush();
    }
    // With library.json moved aside, the next Library starts with no tracks. The playlist and
    // device profile are still expected to be found after the rebuild.
    ASSERT_TRUE(QFile::rename(Library::libraryURL().toLocalFile(),
                              Library::libraryURL().toLocalFile() + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Copy")));
    // The copy carries ids[0] like its original, so two files hold one id during the rebuild.
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/Album/0.flac"), root + QStringLiteral("/Copy/0.flac")));

    Library rebuilt(QUrl::fromLocalFile(root));
    ASSERT_TRUE(rebuilt.tracks().isEmpty());
    const ReconcileReport report = test::awaitTask(rebuilt.scanAndReconcile());
    // Four originals plus the copy as a track of its own.
    ASSERT_EQ(report.added.size(), 5);
    QSet<QUuid> rebuiltIDs;
    for (const Track &track : rebuilt.tracks())
        rebuiltIDs.insert(track.id);
    EXPECT_EQ(rebuiltIDs.size(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Track *track = rebuilt.findTrack(ids[i]);
        ASSERT_TRUE(track);
        // The Album file sorts before the Copy file, so each id lands on the original's path.
        EXPECT_EQ(track->url, QUrl::fromLocalFile(root + QStringLiteral("/Album/%1.flac").arg(i)));
    }
    const Playlist *playlist = rebuilt.findPlaylist(playlistID);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->trackIDs, ids);
    const DeviceProfile *profile = rebuilt.findDeviceProfile(deviceID);
    ASSERT_TRUE(profile);
    EXPECT_EQ(idsOf(SyncDiff::selectedTracks(rebuilt.tracks(), rebuilt.playlists(), rebuilt.smartPlaylists(), *profile)),
              (QList<QUuid>{ids[1], ids[2]}));

    // Scanned again: the copy is found at its place, and a second copy made
    // now does not take an id the library holds.
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/Album/1.flac"), root + QStringLiteral("/Copy/1.flac")));
    const ReconcileReport again = test::awaitTask(rebuilt.scanAndReconcile());
    ASSERT_EQ(again.added.size(), 1);
    // The second copy also carries an id the library holds, yet must be added under a new one.
    EXPECT_FALSE(ids.contains(again.added[0].id));
    const QList<Track> imported = Library::scanFolder(QUrl::fromLocalFile(root));
    ASSERT_EQ(imported.size(), 6);
    EXPECT_EQ(idsOf(imported.mid(0, 4)), ids) << "a scan keeps the id a file carries";
    // Album/0..3 come first in the scan and keep their ids; the two Copy files follow with ids of
    // their own.
    EXPECT_NE(imported[4].id, ids[0]) << "of two files carrying one id, only the first keeps it";
    EXPECT_NE(imported[5].id, ids[1]);
}

// An album and a compilation holding the same recordings (one MusicBrainz
// track id per pair), the compilation taken in first; then the album copied
// inside the folder while nothing watched it, the copy sorting first. Each
// file keeps its own track: ids, dates and playlists stay with the files
// they were given to, and the copies are new tracks.
TEST(Reconcile, aFileAtItsPlaceKeepsItsTrackWhateverElseSharesItsIds)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QStringList titles{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")};
    // Track i of both releases gets the identifier recording-i, so each album track shares its
    // identifier with one compilation track.
    const auto writeRelease = [&](const QString &folder, const QString &album) {
        for (int i = 0; i < titles.size(); ++i)
            writeTaggedFile(root, QStringLiteral("%1/%2.flac").arg(folder).arg(i + 1),
                            Tags(titles[i], "Artist", album, i + 1, {}, QStringLiteral("recording-%1").arg(i)));
    };
    Library library(QUrl::fromLocalFile(root));
    writeRelease(QStringLiteral("Best Of"), QStringLiteral("Best Of"));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 3);
    writeRelease(QStringLiteral("Album"), QStringLiteral("Album"));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 3);
    const QList<Track> before = library.tracks();
    // Gives the null QUuid when no track sits at that path.
    const auto idAt = [&](const QString &relative) {
        for (const Track &track : library.tracks()) {
            if (track.url == QUrl::fromLocalFile(root + u'/' + relative))
                return track.id;
        }
        return QUuid();
    };
    QList<QUuid> albumIDs;
    for (int i = 1; i <= 3; ++i)
        albumIDs.append(idAt(QStringLiteral("Album/%1.flac").arg(i)));
    const Playlist playlist = library.createPlaylist(QStringLiteral("Album"));
    for (const QUuid &id : std::as_const(albumIDs))
        library.addTrack(id, playlist.id);

    // A rescan with nothing changed must not swap tracks between files sharing identifiers.
    ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    EXPECT_FALSE(report.hasChanges());
    EXPECT_TRUE(report.moved.isEmpty());
    EXPECT_EQ(library.tracks().toList(), before);

    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/A Copy")));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(QFile::copy(root + QStringLiteral("/Album/%1.flac").arg(i),
                                root + QStringLiteral("/A Copy/%1.flac").arg(i)));
    // The copies sort before "Album", yet each is added under a new id rather than taking an album
    // track.
    report = test::awaitTask(library.scanAndReconcile());
    EXPECT_TRUE(report.moved.isEmpty());
    EXPECT_TRUE(report.updated.isEmpty());
    ASSERT_EQ(report.added.size(), 3);
    for (const Track &copy : std::as_const(report.added)) {
        EXPECT_TRUE(copy.url.toLocalFile().contains(QStringLiteral("/A Copy/")));
        EXPECT_FALSE(idsOf(before).contains(copy.id));
    }
    for (const Track &track : before) {
        SCOPED_TRACE(track.url.toLocalFile().toStdString());
        const Track *now = library.findTrack(track.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->url, track.url);
        EXPECT_EQ(now->dateAdded, track.dateAdded);
    }

    // Each copy is given its own id in its file, off the window's thread.
    for (const Track &copy : std::as_const(report.added)) {
        // Polls for up to 5000 ms until the copy's file carries its new track's id.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::optional<QUuid> carried;
                (void)TagReader::read(copy.url, TagReader::Picture::skip, &carried);
                return carried == copy.id;
            },
            5000));
    }

    // The copy deleted and its tracks' removal confirmed: the album's
    // playlist still finds every track.
    ASSERT_TRUE(QDir(root + QStringLiteral("/A Copy")).removeRecursively());
    report = test::awaitTask(library.scanAndReconcile());
    QSet<QUuid> confirmed;
    for (const Track &missing : std::as_const(report.removedCandidates))
        confirmed.insert(missing.id);
    EXPECT_EQ(confirmed.size(), 3);
    test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(confirmed)));
    // With the copies' tracks removed, the list equals the one from before the copy: same tracks,
    // same order.
    EXPECT_EQ(library.tracks().toList(), before);
    for (const QUuid &id : library.findPlaylist(playlist.id)->trackIDs)
        EXPECT_TRUE(library.findTrack(id));
}

// A copy of a library file made while nothing watched carries its
// original's id; once Scan & Reconcile gives it a track of its own, the file
// carries that track's id instead, with every other tag as it was. The
// original's file keeps its track's.
TEST(Reconcile, aCopyTakenInCarriesItsOwnNewID)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString original = writeTaggedFile(root, QStringLiteral("Album/1.flac"), Tags("One", "Artist", "Album", 1));
    Library library(QUrl::fromLocalFile(root));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 1);
    const Track stored = library.tracks()[0];
    // Stamps the stored track's id into the original file before it is copied, so the copy carries
    // it too.
    TagWriter::write(stored);
    const QString copy = root + QStringLiteral("/Copy/1.flac");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Copy")));
    ASSERT_TRUE(QFile::copy(original, copy));

    const ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    ASSERT_EQ(report.added.size(), 1);
    const QUuid copyID = report.added[0].id;
    ASSERT_NE(copyID, stored.id);
    ASSERT_TRUE(library.findTrack(copyID));

    // Read back by TagLib itself, not through the library's reader.
    const auto properties = [](const QString &path) {
        TagLib::FileRef file(QFile::encodeName(path).constData());
        return file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
    };
    const auto carriedID = [&](const QString &path) {
        const TagLib::StringList value = properties(path)["ZELTO_TRACK_ID"];
        // A file without the tag gives the null QUuid.
        return value.isEmpty() ? QUuid() : QUuid::fromString(QString::fromStdString(value.front().to8Bit(true)));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return carriedID(copy) == copyID; }, 5000));
    EXPECT_EQ(carriedID(original), stored.id);
    TagLib::PropertyMap copied = properties(copy);
    TagLib::PropertyMap kept = properties(original);
    // With the id tag taken out, the two tag sets must be equal and not empty, so the rewrite
    // touched no other tag.
    copied.erase("ZELTO_TRACK_ID");
    kept.erase("ZELTO_TRACK_ID");
    EXPECT_FALSE(copied.isEmpty());
    EXPECT_TRUE(copied == kept) << copied.toString().to8Bit(true) << "\n" << kept.toString().to8Bit(true);

    // A scan afterwards finds both files where they are, nothing new.
    const ReconcileReport again = test::awaitTask(library.scanAndReconcile());
    EXPECT_TRUE(again.added.isEmpty());
    EXPECT_TRUE(again.moved.isEmpty());
    // Both files are found at their own places under their own ids.
    EXPECT_EQ(library.findTrack(copyID)->url, QUrl::fromLocalFile(copy));
    EXPECT_EQ(library.findTrack(stored.id)->url, QUrl::fromLocalFile(original));
}

// Tracks whose files were gone when the person confirmed their removal come
// back whole when the files return, months and a restart later: found by
// the id the file carries, or by their place and signature together. Their
// ids, dates and custom tags return, and with them their playlist places.
TEST(Reconcile, aRemovedTrackComesBackWithItsFileHoweverLate)
{
    test::TempAppData appData;
    // The scoped clock lets the test move time forward by hand.
    test::ScopedClock clock;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString aside = appData.path(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    for (int i = 1; i <= 3; ++i)
        writeTaggedFile(root, QStringLiteral("Album/%1.flac").arg(i), Tags(QString::number(i), "Artist", "Album", i));
    QList<Track> before;
    QUuid playlistID;
    {
        Library library(QUrl::fromLocalFile(root));
        ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 3);
        for (const Track &track : library.tracks())
            library.modifyTrack(track.id, [](Track &t) { t.customTags = {{QStringLiteral("MOOD"), t.title}}; });
        before = library.tracks();
        playlistID = library.createPlaylist(QStringLiteral("P")).id;
        for (const Track &track : before)
            library.addTrack(track.id, playlistID);

        // An hour passes between adding and removing, so a restored dateAdded can be told from a
        // fresh one.
        clock.advance(3600);
        for (int i = 2; i <= 3; ++i)
            ASSERT_TRUE(QFile::rename(root + QStringLiteral("/Album/%1.flac").arg(i), aside + QStringLiteral("/%1.flac").arg(i)));
        const ReconcileReport found = test::awaitTask(library.scanAndReconcile());
        QSet<QUuid> confirmed;
        for (const Track &missing : found.removedCandidates)
            confirmed.insert(missing.id);
        ASSERT_EQ(confirmed.size(), 2);
        // The confirmed run removes both tracks and keeps them in removedTracks.
        const ReconcileReport applied = test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(confirmed)));
        EXPECT_EQ(applied.removed.size(), 2);
        EXPECT_EQ(library.tracks().size(), 1);
        EXPECT_EQ(library.removedTracks().size(), 2);
    }

    // Half a year on: one file elsewhere, carrying its id; the other back at
    // its place, retagged by another program so that it carries no id of ours.
    clock.advance(180 * 86400.0);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Restored")));
    ASSERT_TRUE(QFile::rename(aside + QStringLiteral("/2.flac"), root + QStringLiteral("/Restored/2.flac")));
    ASSERT_TRUE(QFile::rename(aside + QStringLiteral("/3.flac"), root + QStringLiteral("/Album/3.flac")));
    // Retagged without our id, this file can be recognised only by its place and signature.
    test::retag(root + QStringLiteral("/Album/3.flac"), Tags(QStringLiteral("3"), "Artist", "Album", 3));

    // A new Library reads the stores afresh, as after a restart.
    Library library(QUrl::fromLocalFile(root));
    const ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    // The returning tracks are reported as added even though they come back under their old ids.
    EXPECT_EQ(report.added.size(), 2);
    ASSERT_EQ(library.tracks().size(), 3);
    for (const Track &old : before) {
        SCOPED_TRACE(old.title.toStdString());
        const Track *now = library.findTrack(old.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->dateAdded, old.dateAdded);
        EXPECT_EQ(now->customTags, old.customTags);
    }
    EXPECT_EQ(library.findTrack(before[1].id)->url, QUrl::fromLocalFile(root + QStringLiteral("/Restored/2.flac")));
    EXPECT_EQ(library.findTrack(before[2].id)->url, QUrl::fromLocalFile(root + QStringLiteral("/Album/3.flac")));
    for (const QUuid &id : library.findPlaylist(playlistID)->trackIDs)
        EXPECT_TRUE(library.findTrack(id));
    // Both tracks came back, so removedTracks is empty again.
    EXPECT_EQ(library.removedTracks().size(), 0);
}

namespace {

// The files below a folder, to lay the same folder out again.
QHash<QString, QByteArray> filesBelow(const QString &root)
{
    QHash<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

void layOut(const QString &root, const QHash<QString, QByteArray> &files)
{
    // Clears whatever a previous run left so both adoptions start from identical files.
    QDir(root).removeRecursively();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
}

// Gives an empty array when the file cannot be opened.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets LibraryReconcileTesting::wholeFrom for its scope, then restores it and clears
// beforeTakingIn. The tests expect the maximum value to keep every reconcile record by record and
// 1 to take each in whole.
class WholeFrom
{
public:
    explicit WholeFrom(qsizetype records) : m_before(LibraryReconcileTesting::wholeFrom)
    {
        LibraryReconcileTesting::wholeFrom = records;
    }
    ~WholeFrom()
    {
        LibraryReconcileTesting::wholeFrom = m_before;
        LibraryReconcileTesting::beforeTakingIn = {};
    }
    WholeFrom(const WholeFrom &) = delete;
    WholeFrom &operator=(const WholeFrom &) = delete;

private:
    qsizetype m_before;
};

// What a library made of a folder: adopted by its first Scan & Reconcile,
// three files then gone (their removal confirmed), and two of them back,
// one elsewhere.
struct Adopted
{
    QList<Track> tracks;
    // Each batch of row changes the library signalled, in order.
    QList<RecordChanges> published;
    QByteArray libraryFile;
    QByteArray removedTracksFile;
    // The tracks as a second Library reads them back from the saved store files.
    QList<Track> readBack;
    int wholeRounds = 0;   // taken in whole, or tried
};

Adopted adopt(const QString &root, const QHash<QString, QByteArray> &files)
{
    layOut(root, files);
    test::TempAppData appData;
    test::ScopedClock clock;
    RepeatableIds ids;
    Adopted outcome;
    // Counts each round just before it is taken in whole.
    LibraryReconcileTesting::beforeTakingIn = [&outcome] { ++outcome.wholeRounds; };
    {
        Library library(QUrl::fromLocalFile(root));
        QObject::connect(&library, &Library::trackRowsChanged,
                         [&outcome](const RecordChanges &changes) { outcome.published.append(changes); });
        EXPECT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), files.size());
        const QString aside = appData.path(QStringLiteral("aside"));
        EXPECT_TRUE(QDir().mkpath(aside));
        // B/1, B/2 and B/3 go aside, leaving three of B's six files in place.
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(QFile::rename(root + QStringLiteral("/B/%1.flac").arg(i), aside + QStringLiteral("/%1.flac").arg(i)));
        QSet<QUuid> confirmed;
        for (const Track &missing : test::awaitTask(library.scanAndReconcile()).removedCandidates)
            confirmed.insert(missing.id);
        // The second scan listed the three as candidates; this third scan removes them once
        // confirmed.
        EXPECT_EQ(test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(confirmed))).removed.size(), 3);
        clock.advance(86400);
        EXPECT_TRUE(QFile::rename(aside + QStringLiteral("/1.flac"), root + QStringLiteral("/B/1.flac")));
        // B/1.flac returns to its place and B/2.flac comes back under A, as back.flac.
        EXPECT_TRUE(QFile::rename(aside + QStringLiteral("/2.flac"), root + QStringLiteral("/A/back.flac")));
        EXPECT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 2);
        // Only B/3's track is left among the removed tracks.
        EXPECT_EQ(library.removedTracks().size(), 1);
        library.flush();
        outcome.tracks = library.tracks();
        outcome.libraryFile = contentOf(Library::libraryURL().toLocalFile());
        outcome.removedTracksFile = contentOf(RemovedTracks::path());
    }
    // A second Library over the same app data shows what the first one saved.
    outcome.readBack = Library(QUrl::fromLocalFile(root)).tracks();
    return outcome;
}

} // namespace

// A folder's Scan & Reconciles applied whole off the window's thread leave
// the library as applying them record by record does: the same tracks in the
// same order, the same row signals, the same store files, read back the same.
TEST(Reconcile, aReconcileAppliedWholeLeavesWhatOneAppliedRecordByRecordLeaves)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Music"));
    // Fourteen files: eight under A, six under B.
    for (int i = 0; i < 8; ++i)
        writeTaggedFile(root, QStringLiteral("A/%1.flac").arg(i), Tags(QStringLiteral("A%1").arg(i), "Artist", "A", i + 1));
    for (int i = 0; i < 6; ++i)
        writeTaggedFile(root, QStringLiteral("B/%1.flac").arg(i), Tags(QStringLiteral("B%1").arg(i), "Other", "B", i + 1));
    const QHash<QString, QByteArray> files = filesBelow(root);

    Adopted byRecord;
    {
        WholeFrom never(std::numeric_limits<qsizetype>::max());
        byRecord = adopt(root, files);
    }
    Adopted whole;
    {
        WholeFrom always(1);
        whole = adopt(root, files);
    }
    EXPECT_EQ(byRecord.wholeRounds, 0);
    // adopt runs four Scan & Reconciles, and each is taken in whole at its first round.
    EXPECT_EQ(whole.wholeRounds, 4) << "each taken in at its first try";
    // Fourteen adopted, three removed, two given back: 14 - 3 + 2 = 13.
    ASSERT_EQ(byRecord.tracks.size(), 13);
    EXPECT_EQ(whole.tracks, byRecord.tracks);
    EXPECT_EQ(whole.readBack, whole.tracks);
    EXPECT_EQ(byRecord.readBack, byRecord.tracks);
    // Adopted, the missing moved behind, removed, given back.
    ASSERT_EQ(byRecord.published.size(), 4);
    EXPECT_EQ(byRecord.published[0].added.size(), 14);
    // Both paths must signal identical row-change batches.
    EXPECT_EQ(whole.published, byRecord.published);
    EXPECT_FALSE(byRecord.libraryFile.isEmpty());
    EXPECT_EQ(whole.libraryFile, byRecord.libraryFile);
    EXPECT_FALSE(byRecord.removedTracksFile.isEmpty());
    EXPECT_EQ(whole.removedTracksFile, byRecord.removedTracksFile);
}

// An edit or the watcher changing the library while the whole list is built
// sends the matching round again; when that keeps happening, the last round
// is applied record by record over the newer list, which keeps its changes.
TEST(Reconcile, aLibraryChangedWhileTheWholeListWasBuiltKeepsTheChange)
{
    for (const bool everyRound : {false, true}) {
        SCOPED_TRACE(everyRound ? "changed in every round" : "changed once");
        test::TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        for (int i = 0; i < 3; ++i)
            writeTaggedFile(root, QStringLiteral("A/%1.flac").arg(i), Tags(QString::number(i), "Artist", "A", i + 1));
        Library library(QUrl::fromLocalFile(root));
        test::awaitTask(library.scanAndReconcile());
        ASSERT_EQ(library.tracks().size(), 3);
        const QUuid first = library.tracks().first().id;
        // Three new files give the scan something to add while the library is being changed.
        for (int i = 3; i < 6; ++i)
            writeTaggedFile(root, QStringLiteral("A/%1.flac").arg(i), Tags(QString::number(i), "Artist", "A", i + 1));

        WholeFrom always(1);
        // Read from A/3 before the scan; the hook adds it as if the watcher had, so the scan must
        // not add A/3 a second time.
        Track watched = test::trackReadFrom(root + QStringLiteral("/A/3.flac"));
        int rounds = 0;
        LibraryReconcileTesting::beforeTakingIn = [&] {
            // The increment runs first, so the first call sees rounds 1. With everyRound false,
            // every call after the first returns here unchanged.
            if (rounds++ > 0 && !everyRound)
                return;
            // rounds is copied after the increment, so round 1 sets "Edited 1" and, when every
            // round changes, round 3 sets "Edited 3".
            library.modifyTrack(first, [rounds](Track &t) { t.title = QStringLiteral("Edited %1").arg(rounds); });
            if (rounds == 1)
                library.addTrack(watched);
        };
        QSignalSpy published(&library, &Library::trackRowsChanged);
        const ReconcileReport report = test::awaitTask(library.scanAndReconcile());

        // Changed once gives two rounds, the second taken in. Changed every round stops at three,
        // and that last round keeps the newest edit.
        EXPECT_EQ(rounds, everyRound ? 3 : 2);
        const QList<Track> tracks = library.tracks();
        ASSERT_EQ(tracks.size(), 6);
        QSet<QString> places;
        for (const Track &track : tracks)
            places.insert(track.url.toLocalFile());
        EXPECT_EQ(places.size(), 6) << "the watcher's file is not added twice";
        ASSERT_TRUE(library.findTrack(watched.id));
        EXPECT_EQ(library.findTrack(watched.id)->url, watched.url);
        if (everyRound) {
            EXPECT_EQ(library.findTrack(first)->title, QStringLiteral("Edited 3"));
        }
        ASSERT_FALSE(published.isEmpty());
        const auto last = published.last().first().value<RecordChanges>();
        // A/3 came from the watcher, so the scan itself adds only A/4 and A/5.
        EXPECT_EQ(last.added.size(), 2);
        EXPECT_EQ(report.added.size(), 2);
    }
}
