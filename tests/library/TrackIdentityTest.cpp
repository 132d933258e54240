#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "library/LibraryWatch.h"
#include "library/MissingSince.h"
#include "library/RemovedTracks.h"
#include "platform/FlacEncoder.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/FuseVolume.h"
#include "support/TempAppData.h"
#include "support/Unprivileged.h"
#include "tags/TagReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <iostream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelto;
using namespace std::chrono_literals;
using zelto::test::Tags;

namespace {

// A FLAC file of a recording of its own: `seed` decides the samples,
// `seconds` the length. The file carries an id of its own, as an import leaves it.
QString writeRecording(const QString &path, unsigned seed, double seconds, const Tags &tags)
{
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    constexpr unsigned kRate = 8000;
    const auto frames = unsigned(seconds * kRate);
    FlacEncoder encoder(1, 16, kRate, frames);
    EXPECT_EQ(encoder.open(path), FlacEncoder::Status::ok);
    std::mt19937 noise(seed);
    std::vector<std::int16_t> samples(frames);
    for (std::int16_t &sample : samples)
        sample = std::int16_t(int(noise() % 2000) - 1000);
    EXPECT_TRUE(encoder.process16(samples.data(), frames));
    EXPECT_TRUE(encoder.finish());
    test::retag(path, tags);
    return path;
}

// The MD5 of the decoded audio, as the file's STREAMINFO holds it: the
// recording, whatever the tags.
QByteArray audioOf(const QString &path)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), true);
    if (!file.isValid() || !file.audioProperties())
        return {};
    const TagLib::ByteVector md5 = file.audioProperties()->signature();
    return QByteArray(md5.data(), int(md5.size())).toHex();
}

std::optional<QUuid> carriedBy(const QString &path)
{
    std::optional<QUuid> carried;
    (void)TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip, &carried);
    return carried;
}

Tags albumTags(int n)
{
    return Tags(QStringLiteral("Song %1").arg(n), "Artist", "Album", n, {}, QStringLiteral("mb-%1").arg(n));
}

enum class Mode { closed, open };

// One library of an album of three recordings, each file carrying its
// track's id; each track with a custom tag and a place in a playlist.
struct Fixture
{
    test::TempAppData appData;
    // Where the library folder and the folders outside it lie: a folder of
    // the app data, or a FUSE volume's.
    QString area;
    QString root;
    Mode mode;
    std::unique_ptr<Library> library;
    QHash<QString, Track> baseline;      // "s1".. as taken in
    QHash<QByteArray, QString> recordings;  // audio -> "r1"..
    QUuid playlistID;
    QString ownIDsNotice;

    explicit Fixture(Mode m, const QString &volume = {})
        : area(volume.isEmpty() ? appData.root() : volume), root(QDir(area).filePath(QStringLiteral("Music"))), mode(m)
    {
        for (int i = 1; i <= 3; ++i) {
            const QString path = writeRecording(file(QStringLiteral("Album/%1.flac").arg(i)), unsigned(i), 1.0, albumTags(i));
            recordings.insert(audioOf(path), QStringLiteral("r%1").arg(i));
        }
        open();
        EXPECT_EQ(test::awaitTask(library->scanAndReconcile()).added.size(), 3);
        playlistID = library->createPlaylist(QStringLiteral("Album")).id;
        for (int i = 1; i <= 3; ++i) {
            const Track *track = trackAt(QStringLiteral("Album/%1.flac").arg(i));
            EXPECT_TRUE(track);
            if (!track)
                continue;
            // A change may move the records (another holder of the list makes
            // it copy): the pointer is not used after one.
            const QUuid id = track->id;
            EXPECT_EQ(carriedBy(track->url.toLocalFile()), id);
            const QString label = QStringLiteral("s%1").arg(i);
            library->modifyTrack(id, [&](Track &t) { t.customTags = {{QStringLiteral("MOOD"), label}}; });
            library->addTrack(id, playlistID);
            baseline.insert(label, *library->findTrack(id));
        }
        // A library's files were last written long before anyone moves or
        // copies them: where no birth time is kept, that tells a copy.
        for (int i = 1; i <= 3; ++i) {
            const timespec dayAgo{::time(nullptr) - 86400, 0};
            const timespec times[2] = {dayAgo, dayAgo};
            EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file(QStringLiteral("Album/%1.flac").arg(i))).constData(),
                                  times, 0),
                      0);
        }
        if (mode == Mode::open)
            watch();
        else
            close();
    }
    ~Fixture() { library.reset(); }

    QString file(const QString &relative) const { return QDir(root).filePath(relative); }
    // A path outside the library folder, on its volume.
    QString outside(const QString &relative) const { return QDir(area).filePath(relative); }

    void open()
    {
        library = std::make_unique<Library>(QUrl::fromLocalFile(root));
        QObject::connect(library.get(), &Library::notice, [this](Library::NoticeKind kind, const QString &words) {
            if (kind == Library::NoticeKind::ownIDs && !words.isEmpty())
                ownIDsNotice = words;
        });
    }

    void close()
    {
        library->flush();
        library.reset();
    }

    void watch()
    {
        library->watch().setRemovalHold(0ms);
        library->watch().setCatchUpRemovalHold(0ms);
        library->startWatching(0.05);
        ASSERT_TRUE(library->watch().watcher() && library->watch().watcher()->waitUntilWatching());
        // The look for files missing at start takes its turn first; a batch
        // queued behind it returns once it is done.
        QCoreApplication::processEvents();
        test::awaitTask(library->watch().handleFileSystemChanges(QList<QUrl>{QUrl::fromLocalFile(file("Album/3.flac"))}));
    }

    // What a start and Scan & Reconcile leave, the person confirming the removals it offers.
    void startAndReconcile()
    {
        open();
        const ReconcileReport report = test::awaitTask(library->scanAndReconcile());
        QSet<QUuid> confirmed;
        for (const Track &missing : report.removedCandidates)
            confirmed.insert(missing.id);
        if (!confirmed.isEmpty())
            test::awaitTask(library->scanAndReconcile(Library::ConfirmedRemovals(confirmed)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !library->writingOwnIDs(); }, 10000));
    }

    const Track *trackAt(const QString &relative) const
    {
        const QUrl url = QUrl::fromLocalFile(file(relative));
        for (const Track &track : library->tracks()) {
            if (track.url == url)
                return &track;
        }
        return nullptr;
    }

    QString labelOf(const QUuid &id) const
    {
        for (auto it = baseline.cbegin(); it != baseline.cend(); ++it) {
            if (it->id == id)
                return it.key();
        }
        return QStringLiteral("new");
    }

    // By audio: which identity each file has, whether the track's date and
    // custom tags came with it, what the file carries, and what the
    // playlist's places hold.
    QStringList outcome() const
    {
        QStringList lines;
        QDirIterator it(root, {QStringLiteral("*.flac")}, QDir::Files, QDirIterator::Subdirectories);
        qsizetype files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            ++files;
            QString line = relative + u' ' + recordings.value(audioOf(path), QStringLiteral("x")) + u' ';
            const Track *track = trackAt(relative);
            if (!track) {
                lines.append(line + QStringLiteral("none"));
                continue;
            }
            const QString label = labelOf(track->id);
            line += label;
            if (label != QLatin1String("new")) {
                if (track->dateAdded != baseline.value(label).dateAdded)
                    line += QStringLiteral(" date-lost");
                if (track->customTags != baseline.value(label).customTags)
                    line += QStringLiteral(" tags-lost");
            }
            const auto carried = carriedBy(path);
            line += QStringLiteral(" carries ")
                + (carried == track->id ? QStringLiteral("own") : carried ? labelOf(*carried) : QStringLiteral("none"));
            lines.append(line);
        }
        lines.sort();
        lines.append(QStringLiteral("tracks %1 files %2").arg(library->tracks().size()).arg(files));
        QStringList places;
        if (const Playlist *playlist = library->findPlaylist(playlistID)) {
            for (const QUuid &id : playlist->trackIDs) {
                const Track *track = library->findTrack(id);
                places.append(track ? recordings.value(audioOf(track->url.toLocalFile()), QStringLiteral("x"))
                                    : QStringLiteral("-"));
            }
        }
        lines.append(QStringLiteral("playlist ") + places.join(u' '));
        return lines;
    }
};

void copyFile(const QString &from, const QString &to)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    ASSERT_TRUE(test::writeFileBytes(to, test::fileBytes(from)));
}

void moveFile(const QString &from, const QString &to)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

// Another title, written by TagLib; every other tag, the carried id too, stays.
void retitle(const QString &path, const char *title)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    ASSERT_TRUE(file.isValid() && file.xiphComment(false));
    file.xiphComment(false)->addField("TITLE", TagLib::String(title, TagLib::String::UTF8), true);
    ASSERT_TRUE(file.save());
}

// Rewrites a file as a tagger does: a new file renamed over it, with a
// birth time of its own.
void rewrite(const QString &path)
{
    const QString temporary = QFileInfo(path).path() + QStringLiteral("/.rewrite.tmp");
    copyFile(path, temporary);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

// A move done as a copy and then a delete of the original, `apart` later.
// Open, the copy is taken in first and the window's clock set ahead by
// `apart`; closed, the next start sees both done, or, past the watch's
// window, the copy taken in by a start of its own before the delete.
// The original is deleted, or set aside at `aside` when one is given.
void copyThenDelete(Fixture &f, std::chrono::milliseconds apart, const QString &aside = {})
{
    copyFile(f.file("Album/1.flac"), f.file("Moved/1.flac"));
    const bool pastWindow = apart > 1min;
    if (f.mode == Mode::open) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.trackAt("Moved/1.flac"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.library->writingOwnIDs(); }, 10000));
        ASSERT_NE(carriedBy(f.file("Moved/1.flac")), f.baseline.value("s1").id);
        f.library->watch().setWindowClockAhead(apart);
    } else if (pastWindow) {
        f.startAndReconcile();
        f.close();
    }
    if (aside.isEmpty()) {
        ASSERT_TRUE(QFile::remove(f.file("Album/1.flac")));
    } else {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(aside).path()));
        moveFile(f.file("Album/1.flac"), aside);
    }
}

// Waits, open, for the library to take in what the operation changed; the
// closed run's outcome is the one to reach.
void settle(Fixture &f, const QStringList &expected)
{
    (void)QTest::qWaitFor([&] { return f.outcome() == expected; }, 15000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.library->writingOwnIDs(); }, 10000));
}

} // namespace

// Each file operation, done once while the application is closed (then a
// start and Scan & Reconcile) and once while it watches: the same outcome
// by audio either way, and the one the order of evidence gives.
TEST(TrackIdentity, aFileOperationGivesTheSameIdentitiesOpenAndClosed)
{
    struct Case
    {
        const char *name;
        // Removed first, and its track gone, before the operation.
        const char *removedFirst;
        std::function<void(Fixture &)> operation;
        QStringList expected;
    };
    const QString unchanged = QStringLiteral("Album/3.flac r3 s3 carries own");
    const Case cases[] = {
        {"two files exchange names", nullptr,
         [](Fixture &f) {
             moveFile(f.file("Album/1.flac"), f.file("Album/tmp.flac"));
             moveFile(f.file("Album/2.flac"), f.file("Album/1.flac"));
             moveFile(f.file("Album/tmp.flac"), f.file("Album/2.flac"));
         },
         {"Album/1.flac r2 s2 carries own", "Album/2.flac r1 s1 carries own", unchanged, "tracks 3 files 3",
          "playlist r1 r2 r3"}},
        {"a file moved over another track's", nullptr,
         [](Fixture &f) { moveFile(f.file("Album/1.flac"), f.file("Album/2.flac")); },
         {"Album/2.flac r1 s1 carries own", unchanged, "tracks 2 files 2", "playlist r1 - r3"}},
        {"a library file copied over another's", nullptr,
         [](Fixture &f) { copyFile(f.file("Album/1.flac"), f.file("Album/2.flac")); },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac r1 new carries own", unchanged, "tracks 3 files 3",
          "playlist r1 - r3"}},
        {"other audio from outside copied over a file", nullptr,
         [](Fixture &f) {
             const QString other = writeRecording(f.outside("outside/o.flac"), 9, 4.0, Tags("Else", "Someone", "Other"));
             copyFile(other, f.file("Album/2.flac"));
         },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac x new carries own", unchanged, "tracks 3 files 3",
          "playlist r1 - r3"}},
        {"a twin with the same tags and other audio at a track's place", nullptr,
         [](Fixture &f) {
             const QString twin = writeRecording(f.outside("outside/t.flac"), 9, 1.0, albumTags(2));
             copyFile(twin, f.file("Album/2.flac"));
         },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac x s2 carries new", unchanged, "tracks 3 files 3",
          "playlist r1 x r3"}},
        {"a stranger at a removed track's place", "Album/2.flac",
         [](Fixture &f) {
             writeRecording(f.outside("outside/s.flac"), 9, 4.0, Tags("Else", "Someone", "Other", 2));
             moveFile(f.outside("outside/s.flac"), f.file("Album/2.flac"));
         },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac x new carries own", unchanged, "tracks 3 files 3",
          "playlist r1 - r3"}},
        {"a removed track's file restored after a while", "Album/2.flac",
         [](Fixture &f) { moveFile(f.outside("aside/2.flac"), f.file("Restored/2.flac")); },
         {"Album/1.flac r1 s1 carries own", unchanged, "Restored/2.flac r2 s2 carries own", "tracks 3 files 3",
          "playlist r1 r2 r3"}},
        // Several files carry s1, none at its place: the one whose tags
        // agree with the track's record, then the one in its folder, then
        // the one made first. A retag makes the file anew, so the copy kept
        // aside is older than its original.
        {"a retagged original moved, an older copy with other tags put in", nullptr,
         [](Fixture &f) {
             const QString kept = f.outside("outside/kept.flac");
             copyFile(f.file("Album/1.flac"), kept);
             retitle(kept, "Song 1 (demo)");
             rewrite(f.file("Album/1.flac"));
             moveFile(f.file("Album/1.flac"), f.file("Moved/1.flac"));
             moveFile(kept, f.file("Kept/1.flac"));
         },
         {"Album/2.flac r2 s2 carries own", unchanged, "Kept/1.flac r1 new carries own",
          "Moved/1.flac r1 s1 carries own", "tracks 4 files 4", "playlist r1 r2 r3"}},
        {"a retagged original renamed in its folder, an older copy put in elsewhere", nullptr,
         [](Fixture &f) {
             const QString kept = f.outside("outside/kept.flac");
             copyFile(f.file("Album/1.flac"), kept);
             rewrite(f.file("Album/1.flac"));
             moveFile(f.file("Album/1.flac"), f.file("Album/1 renamed.flac"));
             moveFile(kept, f.file("Kept/1.flac"));
         },
         {"Album/1 renamed.flac r1 s1 carries own", "Album/2.flac r2 s2 carries own", unchanged,
          "Kept/1.flac r1 new carries own", "tracks 4 files 4", "playlist r1 r2 r3"}},
        {"a file moved out of its folder and a copy of it made elsewhere", nullptr,
         [](Fixture &f) {
             copyFile(f.file("Album/1.flac"), f.file("Copy/1.flac"));
             moveFile(f.file("Album/1.flac"), f.file("Moved/1.flac"));
         },
         {"Album/2.flac r2 s2 carries own", unchanged, "Copy/1.flac r1 new carries own",
          "Moved/1.flac r1 s1 carries own", "tracks 4 files 4", "playlist r1 r2 r3"}},
        {"an album copied", nullptr,
         [](Fixture &f) {
             for (int i = 1; i <= 3; ++i)
                 copyFile(f.file(QStringLiteral("Album/%1.flac").arg(i)), f.file(QStringLiteral("Copy/%1.flac").arg(i)));
         },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac r2 s2 carries own", unchanged,
          "Copy/1.flac r1 new carries own", "Copy/2.flac r2 new carries own", "Copy/3.flac r3 new carries own",
          "tracks 6 files 6", "playlist r1 r2 r3"}},
        {"a hard link made", nullptr,
         [](Fixture &f) {
             ASSERT_EQ(::link(QFile::encodeName(f.file("Album/1.flac")).constData(),
                              QFile::encodeName(f.file("Album/1 link.flac")).constData()),
                       0);
         },
         {"Album/1 link.flac r1 new carries s1", "Album/1.flac r1 s1 carries own", "Album/2.flac r2 s2 carries own",
          unchanged, "tracks 4 files 4", "playlist r1 r2 r3"}},
        {"a move made as a copy then a delete", nullptr,
         [](Fixture &f) {
             copyFile(f.file("Album/1.flac"), f.file("Moved/1.flac"));
             ASSERT_TRUE(QFile::remove(f.file("Album/1.flac")));
         },
         {"Album/2.flac r2 s2 carries own", unchanged, "Moved/1.flac r1 s1 carries own", "tracks 3 files 3",
          "playlist r1 r2 r3"}},
        {"a move made as a copy, the original deleted 5 s later", nullptr,
         [](Fixture &f) { copyThenDelete(f, 5s); },
         {"Album/2.flac r2 s2 carries own", unchanged, "Moved/1.flac r1 s1 carries own", "tracks 3 files 3",
          "playlist r1 r2 r3"}},
        {"a move made as a copy, the original deleted 30 s later", nullptr,
         [](Fixture &f) { copyThenDelete(f, 30s); },
         {"Album/2.flac r2 s2 carries own", unchanged, "Moved/1.flac r1 s1 carries own", "tracks 3 files 3",
          "playlist r1 r2 r3"}},
        // Too late to be a move: a copy, and a track whose file went. The
        // original coming back takes its track back.
        {"a copy, the original deleted after the window and then restored", nullptr,
         [](Fixture &f) {
             copyThenDelete(f, 2min, f.outside("aside/1.flac"));
             if (f.mode == Mode::open) {
                 ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->removedTracks().size() == 1; }, 10000));
             } else {
                 f.startAndReconcile();
                 ASSERT_EQ(f.library->removedTracks().size(), 1);
                 f.close();
             }
             moveFile(f.outside("aside/1.flac"), f.file("Album/1.flac"));
         },
         {"Album/1.flac r1 s1 carries own", "Album/2.flac r2 s2 carries own", unchanged,
          "Moved/1.flac r1 new carries own", "tracks 4 files 4", "playlist r1 r2 r3"}},
    };

    // Each operation on a folder of the disk, and on an exFAT drive through
    // its FUSE driver: there files have no birth time and no second name.
    QTemporaryDir images;
    test::FuseVolume drive(test::FuseVolume::Kind::exfat, images.path(), qint64(64) << 20);
    if (!drive.ready())
        std::cout << "the exFAT drive is left out: " << drive.why().toStdString() << std::endl;
    int made = 0;
    for (const bool onDrive : {false, true}) {
        if (onDrive && !drive.ready())
            continue;
        for (const Mode mode : {Mode::closed, Mode::open}) {
            for (const Case &c : cases) {
                const bool hardLink = QString(c.name).contains(QLatin1String("hard link"));
                if (onDrive && hardLink)
                    continue;  // exFAT has no hard links
                SCOPED_TRACE(std::string(c.name) + (mode == Mode::open ? " (open)" : " (closed)")
                             + (onDrive ? " on the exFAT drive" : ""));
                Fixture f(mode, onDrive ? QDir(drive.path()).filePath(QStringLiteral("case %1").arg(++made)) : QString());
                if (c.removedFirst) {
                    ASSERT_TRUE(QDir().mkpath(f.outside("aside")));
                    moveFile(f.file(c.removedFirst), f.outside("aside/") + QFileInfo(c.removedFirst).fileName());
                    if (mode == Mode::closed) {
                        f.startAndReconcile();
                        f.close();
                    } else {
                        ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->tracks().size() == 2; }, 10000));
                    }
                }
                c.operation(f);
                if (mode == Mode::closed)
                    f.startAndReconcile();
                else
                    settle(f, c.expected);
                EXPECT_EQ(f.outcome().join(u'\n').toStdString(), c.expected.join(u'\n').toStdString());
                if (hardLink)
                    EXPECT_TRUE(QTest::qWaitFor(
                        [&] { return f.ownIDsNotice.contains(QLatin1String("Album/1 link.flac")); }, 10000))
                        << f.ownIDsNotice.toStdString();
                else
                    EXPECT_TRUE(f.ownIDsNotice.isEmpty()) << f.ownIDsNotice.toStdString();
            }
        }
    }
}

// library.json lost after an album was copied inside the folder and the copy
// deleted: the rebuild gives the originals the ids their files carry, not
// those of the removed copies that share their signatures.
TEST(TrackIdentity, aRebuildKeepsTheIdsFilesCarryOverRemovedCopies)
{
    Fixture f(Mode::closed);
    for (int i = 1; i <= 3; ++i)
        copyFile(f.file(QStringLiteral("Album/%1.flac").arg(i)), f.file(QStringLiteral("Copy/%1.flac").arg(i)));
    f.startAndReconcile();
    ASSERT_EQ(f.library->tracks().size(), 6);
    f.close();
    ASSERT_TRUE(QDir(f.file("Copy")).removeRecursively());
    f.startAndReconcile();
    ASSERT_EQ(f.library->removedTracks().size(), 3);
    f.close();
    ASSERT_TRUE(QFile::remove(Library::libraryURL().toLocalFile()));

    f.startAndReconcile();
    EXPECT_EQ(f.outcome().join(u'\n'), QStringList({"Album/1.flac r1 s1 date-lost tags-lost carries own",
                                                     "Album/2.flac r2 s2 date-lost tags-lost carries own",
                                                     "Album/3.flac r3 s3 date-lost tags-lost carries own",
                                                     "tracks 3 files 3", "playlist r1 r2 r3"})
                                             .join(u'\n'));
}

// An id that cannot be written is remembered: tried again at the next start
// and scan, it lands once the file can take it.
TEST(TrackIdentity, anOwnIDThatCouldNotBeWrittenIsWrittenLater)
{
    test::runUnprivileged({}, [] {
        Fixture f(Mode::closed);
        copyFile(f.file("Album/1.flac"), f.file("Copy/1.flac"));
        ASSERT_TRUE(QFile::setPermissions(f.file("Copy"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(QFile::setPermissions(f.file("Copy/1.flac"), QFileDevice::ReadOwner));
        f.startAndReconcile();
        const Track *copy = f.trackAt("Copy/1.flac");
        ASSERT_TRUE(copy);
        const QUuid copyID = copy->id;
        EXPECT_NE(copyID, f.baseline.value("s1").id);
        EXPECT_EQ(carriedBy(f.file("Copy/1.flac")), f.baseline.value("s1").id);
        EXPECT_TRUE(f.library->awaitingOwnID().contains(copyID));
        EXPECT_TRUE(f.ownIDsNotice.contains(QLatin1String("Copy/1.flac"))) << f.ownIDsNotice.toStdString();
        f.close();

        // The next start finds the copy its own track, though the file still
        // carries its original's id.
        f.ownIDsNotice.clear();
        f.startAndReconcile();
        EXPECT_EQ(f.trackAt("Copy/1.flac")->id, copyID);
        EXPECT_EQ(f.trackAt("Album/1.flac")->id, f.baseline.value("s1").id);
        f.close();

        ASSERT_TRUE(QFile::setPermissions(f.file("Copy"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner));
        ASSERT_TRUE(QFile::setPermissions(f.file("Copy/1.flac"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        f.open();
        f.watch();
        EXPECT_TRUE(QTest::qWaitFor([&] { return carriedBy(f.file("Copy/1.flac")) == copyID; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.library->awaitingOwnID().isEmpty(); }, 10000));
        EXPECT_EQ(f.trackAt("Copy/1.flac")->id, copyID);
    });
}

// An album copied while it is renamed: the batch with the copies can come
// before the one with the rename, when the originals' places are already
// empty. The rename shows where the originals went: they keep their tracks,
// and the copies are new. Closed, the same files give the same outcome.
TEST(TrackIdentity, anAlbumRenamedWhileItIsCopiedKeepsItsTracks)
{
    for (const Mode mode : {Mode::closed, Mode::open}) {
        SCOPED_TRACE(mode == Mode::open ? "open" : "closed");
        Fixture f(Mode::closed);
        for (int i = 1; i <= 3; ++i)
            copyFile(f.file(QStringLiteral("Album/%1.flac").arg(i)), f.file(QStringLiteral("Copy/%1.flac").arg(i)));
        // Renamed to a name after the copy's: closed, the files made first
        // are the originals, whatever the order of the walk.
        moveFile(f.file("Album"), f.file("Zed"));
        if (mode == Mode::closed) {
            f.startAndReconcile();
        } else {
            // Batches as the watcher hands them over, the rename last.
            f.open();
            QList<QUrl> copies;
            for (int i = 1; i <= 3; ++i)
                copies.append(QUrl::fromLocalFile(f.file(QStringLiteral("Copy/%1.flac").arg(i))));
            test::awaitTask(f.library->watch().handleFileSystemChanges(copies));
            FolderWatcher::Changes renamed;
            renamed.renames.append({QUrl::fromLocalFile(f.file("Album")), QUrl::fromLocalFile(f.file("Zed")), true});
            test::awaitTask(f.library->watch().handleFileSystemChanges(renamed));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !f.library->writingOwnIDs(); }, 10000));
        }
        EXPECT_EQ(f.outcome().join(u'\n').toStdString(),
                  QStringList({"Copy/1.flac r1 new carries own", "Copy/2.flac r2 new carries own",
                               "Copy/3.flac r3 new carries own", "Zed/1.flac r1 s1 carries own",
                               "Zed/2.flac r2 s2 carries own", "Zed/3.flac r3 s3 carries own",
                               "tracks 6 files 6", "playlist r1 r2 r3"})
                      .join(u'\n')
                      .toStdString());
    }
}

// A track leaves, then a Remove takes more tracks out at once than were
// ever kept before (a drive below the folder that stays away): after a
// restart every one is still remembered, and the first to leave comes back
// with its file, its identity, date, custom tags and playlist place.
TEST(TrackIdentity, aRemoveOfManyTracksForgetsNoneOfThoseThatLeftBefore)
{
    Fixture f(Mode::closed);
    ASSERT_TRUE(QDir().mkpath(f.outside("aside")));
    moveFile(f.file("Album/1.flac"), f.outside("aside/1.flac"));
    f.startAndReconcile();
    ASSERT_EQ(f.library->removedTracks().size(), 1);

    constexpr qsizetype kAway = 20100;
    QList<Track> away;
    away.reserve(kAway);
    for (qsizetype i = 0; i < kAway; ++i) {
        Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(f.file(QStringLiteral("Drive/%1/%2.flac").arg(i / 100).arg(i % 100)));
        track.title = QStringLiteral("Away %1").arg(i);
        track.artist = QStringLiteral("Elsewhere");
        track.duration = 60;
        away.append(track);
    }
    f.library->addTracks(away);
    f.close();

    f.open();
    f.library->watch().setRemovalHold(0ms);
    f.library->watch().setCatchUpRemovalHold(std::chrono::hours(1));
    f.library->startWatching(0.05);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->missingTrackCount() == kAway; }, 60000));
    ASSERT_TRUE(f.library->missingTracksNeedWord());
    f.library->removeMissingTracks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->tracks().size() == 2; }, 60000));
    f.close();

    f.open();
    EXPECT_EQ(f.library->removedTracks().size(), kAway + 1);
    EXPECT_EQ(f.library->removedTracks().tracks().first().id, f.baseline.value("s1").id);
    f.close();
    moveFile(f.outside("aside/1.flac"), f.file("Album/1.flac"));
    f.startAndReconcile();
    EXPECT_EQ(f.outcome().join(u'\n').toStdString(),
              QStringList({"Album/1.flac r1 s1 carries own", "Album/2.flac r2 s2 carries own",
                           "Album/3.flac r3 s3 carries own", "tracks 3 files 3", "playlist r1 r2 r3"})
                  .join(u'\n')
                  .toStdString());
    EXPECT_EQ(f.library->removedTracks().size(), kAway);
}

// Past what is kept, those that left longest ago are forgotten, never in
// silence: the person is told how many, and a restart keeps the rest.
TEST(TrackIdentity, removedTracksPastWhatIsKeptAreForgottenOldestFirstAndSaid)
{
    RemovedTracks::capacityForTesting = 3;
    const auto restore = qScopeGuard([] { RemovedTracks::capacityForTesting = 0; });
    test::TempAppData appData;
    const QUrl root = QUrl::fromLocalFile(appData.path(QStringLiteral("Music")));
    QList<Track> left;
    for (int i = 0; i < 5; ++i) {
        Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(appData.path(QStringLiteral("Music/%1.flac").arg(i)));
        track.title = QStringLiteral("Song %1").arg(i);
        left.append(track);
    }
    QStringList said;
    {
        Library library(root);
        QObject::connect(&library, &Library::notice, [&](Library::NoticeKind kind, const QString &words) {
            if (kind == Library::NoticeKind::removedTracksForgotten)
                said.append(words);
        });
        library.keepRemovedTracks(left.mid(0, 2));
        EXPECT_TRUE(said.isEmpty());
        library.keepRemovedTracks(left.mid(2));
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.first().contains(QLatin1String("the 2 that left longest ago"))) << said.first().toStdString();
        library.flush();
    }
    Library library(root);
    QList<QUuid> kept;
    for (const Track &track : library.removedTracks().tracks())
        kept.append(track.id);
    EXPECT_EQ(kept, (QList<QUuid>{left[2].id, left[3].id, left[4].id}));
}

// "missing-since.json" and "own-id-writes.json" found as a FIFO, a folder or
// a damaged file: the application starts and runs on, a folder or FIFO is
// left as it is, a damaged file's bytes are kept beside it before a save
// replaces it, and what it still holds whole is kept: the tracks whose
// marks were readable go on waiting from when they were first found missing.
TEST(TrackIdentity, aBrokenSideFileStopsNothingAndLosesWhatItStillHolds)
{
    enum class Kind { fifo, folder, cutShort };
    for (const Kind kind : {Kind::fifo, Kind::folder, Kind::cutShort}) {
        const char *names[] = {"a FIFO", "a folder", "cut short"};
        SCOPED_TRACE(names[int(kind)]);
        Fixture f(Mode::closed);
        const auto restart = [&] {
            f.open();
            f.library->watch().setRemovalHold(0ms);
            f.library->watch().setCatchUpRemovalHold(1h);
            f.library->startWatching(0.05);
            ASSERT_TRUE(f.library->watch().watcher() && f.library->watch().watcher()->waitUntilWatching());
        };
        // Two tracks wait as missing, each from a time of its own.
        ASSERT_TRUE(QDir().mkpath(f.outside("aside")));
        moveFile(f.file("Album/1.flac"), f.outside("aside/1.flac"));
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->missingTrackCount() == 1; }, 10000));
        f.close();
        QTest::qWait(1100);   // dates are kept to the second
        moveFile(f.file("Album/2.flac"), f.outside("aside/2.flac"));
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->missingTrackCount() == 2; }, 10000));
        f.close();
        const QHash<QUrl, Date> marks = MissingSince::load();
        ASSERT_EQ(marks.size(), 2);
        const QUrl first = QUrl::fromLocalFile(f.file("Album/1.flac"));
        ASSERT_LT(marks.value(first), marks.value(QUrl::fromLocalFile(f.file("Album/2.flac"))));

        // The files put in their places.
        const QString missingSince = MissingSince::path();
        const QString ownIDWrites = Library::ownIDWritesPath();
        QByteArray damagedMarks;
        const QUuid awaiting = f.baseline.value("s3").id;
        for (const QString &path : {missingSince, ownIDWrites}) {
            QFile::remove(path);
            if (kind == Kind::fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (kind == Kind::folder) {
                ASSERT_TRUE(QDir().mkpath(path));
            } else if (path == missingSince) {
                // The first track's mark whole, the second's cut off.
                QJsonObject object;
                object.insert(first.toString(QUrl::FullyEncoded), marks.value(first));
                damagedMarks = QJsonDocument(object).toJson(QJsonDocument::Compact);
                damagedMarks.chop(1);
                damagedMarks += ",\"" + QUrl::fromLocalFile(f.file("Album/2.flac")).toEncoded() + "\":7";
                ASSERT_TRUE(test::writeFileBytes(path, damagedMarks));
            } else {
                ASSERT_TRUE(test::writeFileBytes(
                    path, "[\"" + awaiting.toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\",\"12"));
            }
        }

        if (kind == Kind::cutShort) {
            f.open();
            EXPECT_EQ(f.library->awaitingOwnID(), QSet<QUuid>{awaiting});
            f.close();
        }

        // A start, a copy taken in (its own id written), and a Scan & Reconcile.
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.library->missingTrackCount() == 2; }, 10000));
        copyFile(f.file("Album/3.flac"), f.file("Copy/3.flac"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.trackAt("Copy/3.flac"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.library->writingOwnIDs(); }, 10000));
        (void)test::awaitTask(f.library->scanAndReconcile());
        EXPECT_EQ(f.library->missingTrackCount(), 2);
        EXPECT_EQ(carriedBy(f.file("Copy/3.flac")), f.trackAt("Copy/3.flac")->id);
        f.close();

        for (const QString &path : {missingSince, ownIDWrites}) {
            SCOPED_TRACE(path.toStdString());
            const QFileInfo info(path);
            if (kind == Kind::folder) {
                EXPECT_TRUE(info.isDir());
            } else if (kind == Kind::fifo) {
                struct stat st {};
                EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            } else {
                const QStringList kept = info.absoluteDir().entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
                ASSERT_EQ(kept.size(), 1);
                if (path == missingSince) {
                    EXPECT_EQ(test::fileBytes(info.absoluteDir().filePath(kept.first())), damagedMarks);
                }
            }
        }
        if (kind == Kind::cutShort) {
            // The readable mark kept its time; the other's wait began anew.
            const QHash<QUrl, Date> now = MissingSince::load();
            EXPECT_EQ(now.value(first), marks.value(first));
            EXPECT_GT(now.value(QUrl::fromLocalFile(f.file("Album/2.flac"))), marks.value(first));
        }
    }
}
