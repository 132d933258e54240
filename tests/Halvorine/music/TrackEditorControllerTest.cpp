// The track detail's controller over a real library and real files: what
// Save refuses before touching a file, what a failed write leaves, and which
// record and which file a save lands in.
#include "library/Library.h"
#include "music/AlbumDetailModel.h"
#include "music/TrackEditorController.h"
#include "rip/CDRipController.h"
#include "shell/AppCoordinator.h"
#include "shell/ShellTestSupport.h"
#include "shell/WindowState.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/RenameCounter.h"
#include "support/SmallFileSystem.h"
#include "support/TempAppData.h"
#include "tags/TagFileInspector.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <sys/statvfs.h>

using namespace zelto;
using zelto::test::copyFixture;
using zelto::test::fileBytes;

namespace {

// A track of the library for a copy of tiny.flac at `path`.
Track trackFor(const QString &path, const QString &title)
{
    const QUrl url = QUrl::fromLocalFile(path);
    TrackMetadata metadata = TagReader::read(url).value();
    metadata.title = title;
    Track track = Track::fromMetadata(metadata, QUuid::createUuid(), url, 0);
    TagWriter::write(track);
    return track;
}

// A picture of noise: its PNG does not shrink, so its size is known.
QByteArray noisePNG(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void save(TrackEditorController &editor)
{
    QSignalSpy finished(&editor, &TrackEditorController::saveFinished);
    editor.saveEdits();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(30000));
    }
}

class TrackEditorTest : public ::testing::Test
{
protected:
    Library &library()
    {
        if (!m_library)
            m_library = std::make_unique<Library>(QUrl::fromLocalFile(m_appData.path(QStringLiteral("Music"))));
        return *m_library;
    }
    QString music(const QString &name = {}) const
    {
        QDir().mkpath(m_appData.path(QStringLiteral("Music")));
        return name.isEmpty() ? m_appData.path(QStringLiteral("Music")) : m_appData.path(QStringLiteral("Music/") + name);
    }
    Track addTrack(const QString &name, const QString &title = QStringLiteral("Song"),
                   const QString &fixture = QStringLiteral("tiny.flac"))
    {
        const Track track = trackFor(copyFixture(fixture, music(), name), title);
        library().addTrack(track);
        QCoreApplication::processEvents();  // the cache hears of the new track
        return track;
    }

    test::TempAppData m_appData;
    std::unique_ptr<Library> m_library;
};

} // namespace

TEST_F(TrackEditorTest, saveRefusesWhatTheFileCannotHoldBeforeWritingAnything)
{
    using Edit = std::function<void(TrackEditorController &)>;
    struct Case
    {
        const char *name;
        Edit edit;
        const char *refusal;  // part of the message; null when the save goes through
        std::function<void(const Track &)> check;
        const char *fixture = "tiny.flac";
    };
    const auto key = [](const QString &k, const QString &v) {
        return [k, v](TrackEditorController &e) {
            e.customTags()->addRow();
            const int row = e.customTags()->rowCount() - 1;
            e.customTags()->setKey(row, k);
            e.customTags()->setValue(row, v);
        };
    };
    const Case cases[] = {
        {"a signed year", [](auto &e) { e.setEditYear(QStringLiteral("+5")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.year, 5); }},
        {"a year with a space is no number", [](auto &e) { e.setEditYear(QStringLiteral("5 ")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.year, std::nullopt); }},
        {"a year in letters is no number", [](auto &e) { e.setEditYear(QStringLiteral("abc")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.year, std::nullopt); }},
        {"a negative year", [](auto &e) { e.setEditYear(QStringLiteral("-1")); }, "year", nullptr},
        {"a year beyond four digits", [](auto &e) { e.setEditYear(QStringLiteral("10000")); },
         "year must be a number from 0 to 9999", nullptr},
        {"the largest year", [](auto &e) { e.setEditYear(QStringLiteral("9999")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.year, 9999); }},
        {"the largest track number", [](auto &e) { e.setEditTrackNumber(QStringLiteral("2147483647")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.trackNumber, 2147483647); }},
        {"a track number beyond 31 bits", [](auto &e) { e.setEditTrackNumber(QStringLiteral("2147483648")); },
         "track number", nullptr},
        {"a negative track number", [](auto &e) { e.setEditTrackNumber(QStringLiteral("-3")); }, "track number",
         nullptr},
        {"a track number beyond 16 bits in M4A", [](auto &e) { e.setEditTrackNumber(QStringLiteral("65536")); },
         "track number must be a number from 0 to 65535", nullptr, "tiny.m4a"},
        {"the largest disc number in M4A", [](auto &e) { e.setEditDiscNumber(QStringLiteral("65535")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.discNumber, 65535); }, "tiny.m4a"},
        {"a track number beyond 64 bits is no number",
         [](auto &e) { e.setEditTrackNumber(QStringLiteral("99999999999999999999")); }, nullptr,
         [](const Track &t) { EXPECT_EQ(t.trackNumber, std::nullopt); }},
        {"a negative disc number", [](auto &e) { e.setEditDiscNumber(QStringLiteral("-2")); }, "disc number", nullptr},
        {"a key with spaces around it, a value with spaces kept", key(QStringLiteral("  mood\t"), QStringLiteral(" calm ")),
         nullptr,
         [](const Track &t) {
             EXPECT_EQ(t.customTags, (QMap<QString, QString>{{QStringLiteral("mood"), QStringLiteral(" calm ")}}));
         }},
        {"a key the file cannot store", key(QStringLiteral("a=b"), QStringLiteral("x")), "a=b", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fixture = QString::fromLatin1(c.fixture);
        const Track track = addTrack(QUuid::createUuid().toString(QUuid::Id128) + fixture.mid(fixture.indexOf(u'.')),
                                     QStringLiteral("Song"), fixture);
        const QByteArray before = fileBytes(track.url.toLocalFile());
        TrackEditorController editor(&library(), track);
        editor.startEditing();
        editor.setEditTitle(QStringLiteral("Edited"));
        c.edit(editor);
        save(editor);
        const Track stored = *library().findTrack(track.id);
        if (c.refusal) {
            EXPECT_TRUE(editor.saveError().contains(QLatin1String(c.refusal))) << editor.saveError().toStdString();
            EXPECT_TRUE(editor.isEditing());
            EXPECT_EQ(editor.editTitle(), QStringLiteral("Edited"));
            EXPECT_EQ(stored, track);
            EXPECT_EQ(fileBytes(track.url.toLocalFile()), before);
        } else {
            EXPECT_EQ(editor.saveError(), QString());
            EXPECT_FALSE(editor.isEditing());
            EXPECT_EQ(stored.title, QStringLiteral("Edited"));
            EXPECT_EQ(TagReader::read(track.url)->title, QStringLiteral("Edited"));
            c.check(stored);
            c.check(Track::fromMetadata(*TagReader::read(track.url), track.id, track.url, 0));
        }
    }
}

TEST_F(TrackEditorTest, anUntouchedAlbumArtistIsWrittenOnlyWhereTheFileHasOne)
{
    // The file has none: the field shows the artist, and follows it.
    const Track bare = addTrack(QStringLiteral("bare.flac"));
    ASSERT_EQ(bare.albumArtist, bare.artist);
    // The file has one, equal to the artist: it stays.
    Track own = addTrack(QStringLiteral("own.flac"));
    own.albumArtist = QStringLiteral("Band");
    TagWriter::write(own);
    own.artist = QStringLiteral("Band");
    TagWriter::write(own);
    test::awaitTask(library().updateTrack(own));
    ASSERT_EQ(library().findTrack(own.id)->albumArtist, library().findTrack(own.id)->artist);
    ASSERT_TRUE(TagReader::holdsAlbumArtist(own.url));

    for (const auto &[track, ownAlbumArtist] : {std::pair(bare, false), std::pair(own, true)}) {
        SCOPED_TRACE(track.url.fileName().toStdString());
        TrackEditorController editor(&library(), *library().findTrack(track.id));
        editor.startEditing();
        editor.setEditArtist(QStringLiteral("Artist One/\u00C4rtist Tw\u00F6"));
        save(editor);
        EXPECT_EQ(editor.saveError(), QString());
        const auto read = TagReader::read(track.url);
        EXPECT_EQ(read->artist, QStringLiteral("Artist One/\u00C4rtist Tw\u00F6"));
        EXPECT_EQ(library().findTrack(track.id)->albumArtist, read->albumArtist);
        EXPECT_EQ(TagReader::holdsAlbumArtist(track.url), ownAlbumArtist);
        EXPECT_EQ(read->albumArtist, ownAlbumArtist ? QStringLiteral("Band") : read->artist);
    }
}

TEST_F(TrackEditorTest, rowsOfOneKeyAreMarkedAndBlockSave)
{
    const Track track = addTrack(QStringLiteral("a.flac"));
    TrackEditorController editor(&library(), track);
    QAbstractItemModelTester tester(editor.customTags(), QAbstractItemModelTester::FailureReportingMode::Warning);
    editor.startEditing();
    TrackEditorTagModel &tags = *editor.customTags();

    // An empty row is no change; a key typed into it is.
    tags.addRow();
    EXPECT_FALSE(editor.hasChanges());
    tags.setKey(0, QStringLiteral("mood"));
    EXPECT_TRUE(editor.canSave());

    // " MOOD " is the same key in the file: both rows are marked.
    tags.addRow();
    tags.setKey(1, QStringLiteral(" MOOD "));
    EXPECT_TRUE(tags.hasConflict());
    EXPECT_TRUE(tags.data(tags.index(0), TrackEditorTagModel::ConflictRole).toBool());
    EXPECT_TRUE(tags.data(tags.index(1), TrackEditorTagModel::ConflictRole).toBool());
    EXPECT_FALSE(editor.canSave());
    const QByteArray before = fileBytes(track.url.toLocalFile());
    editor.saveEdits();
    EXPECT_FALSE(editor.isSaving());
    EXPECT_EQ(fileBytes(track.url.toLocalFile()), before);

    tags.removeRow(tags.data(tags.index(1), TrackEditorTagModel::IDRole).toString());
    EXPECT_FALSE(tags.hasConflict());
    EXPECT_TRUE(editor.canSave());

    // Typed back to what is saved: nothing to save; "07" is not "7".
    tags.removeRow(tags.data(tags.index(0), TrackEditorTagModel::IDRole).toString());
    EXPECT_FALSE(editor.hasChanges());
    editor.setEditTrackNumber(QStringLiteral("07"));
    EXPECT_TRUE(editor.hasChanges());
    editor.setEditTrackNumber(TrackEditorController::numberText(track.trackNumber));
    EXPECT_FALSE(editor.hasChanges());
}

TEST_F(TrackEditorTest, aFailedSaveKeepsTheEditAndLeavesTheFileAsItWas)
{
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
    const QString path = copyFixture(QStringLiteral("tiny.flac"), disk.path());
    const Track track = trackFor(path, QStringLiteral("Song"));
    library().addTrack(track);
    QCoreApplication::processEvents();
    const QByteArray oldCover = test::fixtureBytes(QStringLiteral("cover.png"));
    TagWriter::writeArtwork(oldCover, QStringLiteral("image/png"), track.url);
    library().artworkCache().invalidate(track.id);
    ASSERT_EQ(test::awaitTask(library().artworkCache().artwork(track)), oldCover);

    // No room for the rewritten copy.
    const qint64 fileSize = QFileInfo(path).size();
    struct statvfs stats {};
    ASSERT_EQ(statvfs(QFile::encodeName(disk.path()).constData(), &stats), 0);
    const qint64 freeBytes = qint64(stats.f_bavail) * qint64(stats.f_frsize);
    const qint64 keepFree = fileSize / 2;
    ASSERT_GT(freeBytes, keepFree);
    {
        QFile filler(disk.path(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(freeBytes - keepFree, 'x')), freeBytes - keepFree);
    }

    TrackEditorController editor(&library(), track);
    test::awaitTask(editor.takeArtworkPaste({noisePNG(220), {}}));
    ASSERT_TRUE(editor.artworkChanged());
    editor.startEditing();
    editor.setEditTitle(QStringLiteral("Edited"));
    save(editor);

    EXPECT_EQ(editor.saveError(), QStringLiteral("The disk is full. The tags couldn’t be saved."));
    EXPECT_TRUE(editor.isEditing());
    EXPECT_EQ(editor.editTitle(), QStringLiteral("Edited"));
    EXPECT_TRUE(editor.artworkChanged());
    EXPECT_EQ(*library().findTrack(track.id), track);
    // Neither the fields nor the picture went in, and the cache serves what the file holds.
    EXPECT_EQ(TagReader::read(track.url)->title, QStringLiteral("Song"));
    EXPECT_EQ(TagReader::readArtwork(track.url), oldCover);
    EXPECT_EQ(test::awaitTask(library().artworkCache().artwork(track)), oldCover);
}

TEST_F(TrackEditorTest, aSaveLandsOnTheLibrarysCurrentRecord)
{
    const Track track = addTrack(QStringLiteral("old.flac"));
    const QByteArray cover = test::fixtureBytes(QStringLiteral("cover.jpg"));
    TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), track.url);
    library().artworkCache().invalidate(track.id);
    TrackEditorController editor(&library(), track);
    ASSERT_EQ(test::awaitTask(library().artworkCache().artwork(track)), cover);

    // Meanwhile the file moved and a re-fetch set the release id.
    const QString moved = music(QStringLiteral("moved.flac"));
    ASSERT_TRUE(QFile::rename(track.url.toLocalFile(), moved));
    library().modifyTrack(track.id, [&moved](Track &t) {
        t.url = QUrl::fromLocalFile(moved);
        t.releaseMBID = QStringLiteral("release-2");
    });

    editor.startEditing();
    editor.setEditTitle(QStringLiteral("Edited"));
    save(editor);
    EXPECT_EQ(editor.saveError(), QString());
    const Track stored = *library().findTrack(track.id);
    EXPECT_EQ(stored.url, QUrl::fromLocalFile(moved));
    EXPECT_EQ(stored.releaseMBID, QStringLiteral("release-2"));
    EXPECT_EQ(stored.title, QStringLiteral("Edited"));
    EXPECT_EQ(TagReader::read(stored.url)->title, QStringLiteral("Edited"));
    EXPECT_EQ(editor.path(), moved);
    // The picture was not touched, and the cache still knows it is there.
    EXPECT_EQ(TagReader::readArtwork(stored.url), cover);
    EXPECT_EQ(library().artworkCache().knownPresence(track.id), true);
}

TEST_F(TrackEditorTest, aFileThatIsGoneIsNamedInWords)
{
    const Track track = addTrack(QStringLiteral("05 Ashes.flac"));
    ASSERT_TRUE(QFile::remove(track.url.toLocalFile()));
    TrackEditorController editor(&library(), track);
    editor.startEditing();
    editor.setEditTitle(QStringLiteral("Edited"));
    save(editor);
    EXPECT_EQ(editor.saveError(), QStringLiteral("“05 Ashes.flac” is no longer in the library folder."));
    EXPECT_TRUE(editor.isEditing());
}

TEST_F(TrackEditorTest, aCoverThatCannotBeWrittenIsSaidInTheWritersOwnWords)
{
    // The fields and the picture are one write: its failure is the one shown.
    Track gone = addTrack(QStringLiteral("05 Ashes.flac"));
    ASSERT_TRUE(QFile::remove(gone.url.toLocalFile()));
    // A record whose file is of a kind the library does not tag (an Opus
    // file under a library record, as an older store or a rename leaves it).
    Track opus = gone;
    opus.id = QUuid::createUuid();
    opus.url = QUrl::fromLocalFile(
        copyFixture(QStringLiteral("reading/tiny.opus"), music(), QStringLiteral("06 Embers.opus")));
    library().addTrack(opus);
    const QByteArray opusBytes = fileBytes(opus.url.toLocalFile());
    const struct
    {
        Track track;
        const char *message;
    } cases[] = {
        {gone, "“05 Ashes.flac” is no longer in the library folder."},
        {opus, "“06 Embers.opus” can’t be tagged: only FLAC, MP3, M4A, AAC, Ogg and WAV files can."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TrackEditorController editor(&library(), c.track);
        test::awaitTask(editor.takeArtworkPaste({test::fixtureBytes(QStringLiteral("cover.png")), {}}));
        ASSERT_TRUE(editor.artworkChanged());
        editor.startEditing();
        editor.setEditTitle(QStringLiteral("Edited"));
        save(editor);
        EXPECT_EQ(editor.saveError(), QString::fromUtf8(c.message));
        EXPECT_TRUE(editor.isEditing());
        EXPECT_EQ(*library().findTrack(c.track.id), c.track);
    }
    EXPECT_EQ(fileBytes(opus.url.toLocalFile()), opusBytes);
}

TEST_F(TrackEditorTest, aTrackThatLeftTheLibraryIsNotWritten)
{
    const Track track = addTrack(QStringLiteral("a.flac"));
    const QByteArray before = fileBytes(track.url.toLocalFile());
    TrackEditorController editor(&library(), track);
    editor.startEditing();
    editor.setEditTitle(QStringLiteral("Edited"));
    library().removeTracks({track.id});

    save(editor);
    EXPECT_TRUE(editor.saveError().contains(QStringLiteral("no longer in the library")));
    EXPECT_TRUE(editor.isEditing());
    EXPECT_EQ(library().findTrack(track.id), nullptr);
    EXPECT_EQ(fileBytes(track.url.toLocalFile()), before);
}

TEST_F(TrackEditorTest, picturesAreTakenOnlyWhenTheyDecodeAndAnOpaqueTIFFIsStoredAsJPEG)
{
    const Track track = addTrack(QStringLiteral("a.flac"));
    TrackEditorController editor(&library(), track);
    editor.startEditing();

    const QString notAPicture = music(QStringLiteral("broken.jpg"));
    ASSERT_TRUE(test::writeFileBytes(notAPicture, QByteArray("\xFF\xD8\xFF this is no JPEG", 20)));
    test::awaitTask(editor.takeArtworkFile(QUrl::fromLocalFile(notAPicture)));
    EXPECT_FALSE(editor.artworkChanged());
    EXPECT_FALSE(editor.hasChanges());

    const QString tiff = music(QStringLiteral("cover.tiff"));
    ASSERT_TRUE(QImage::fromData(test::fixtureBytes(QStringLiteral("cover.png"))).save(tiff, "TIFF"));
    test::awaitTask(editor.takeArtworkFile(QUrl::fromLocalFile(tiff)));
    ASSERT_TRUE(editor.artworkChanged());
    ASSERT_TRUE(editor.editArtworkData());
    EXPECT_TRUE(editor.editArtworkData()->startsWith("\xFF\xD8\xFF"));

    save(editor);
    EXPECT_EQ(editor.saveError(), QString());
    const auto embedded = TagReader::readArtwork(track.url);
    ASSERT_TRUE(embedded);
    EXPECT_TRUE(embedded->startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(library().artworkCache().knownPresence(track.id), true);

    // JPEG and PNG bytes go in as they are.
    const QByteArray jpeg = test::fixtureBytes(QStringLiteral("cover.jpg"));
    EXPECT_EQ(TrackEditorController::embeddable(jpeg), jpeg);
}

TEST_F(TrackEditorTest, aChosenPictureSaysWhatBecameOfItAndIsSavedAsTheFileHoldsIt)
{
    const Track track = addTrack(QStringLiteral("a.mp3"), QStringLiteral("Song"), QStringLiteral("tiny.mp3"));
    TrackEditorController editor(&library(), track);
    QSignalSpy notices(&editor, &TrackEditorController::artworkNoticeChanged);
    editor.startEditing();
    const auto choose = [&](const QString &name, const QByteArray &bytes) {
        const QString path = music(name);
        ASSERT_TRUE(test::writeFileBytes(path, bytes));
        test::awaitTask(editor.takeArtworkFile(QUrl::fromLocalFile(path)));
    };

    // A picture with transparency becomes PNG, an opaque one JPEG.
    choose(QStringLiteral("cover.webp"), test::fixtureBytes(QStringLiteral("cover.webp")));
    EXPECT_EQ(editor.artworkNotice(), QStringLiteral("The cover was converted to PNG, which keeps its transparency, so "
                                                     "other players can show it."));
    ASSERT_TRUE(editor.editArtworkData());
    const QByteArray converted = *editor.editArtworkData();
    EXPECT_TRUE(converted.startsWith("\x89PNG"));
    choose(QStringLiteral("cover.gif"), test::fixtureBytes(QStringLiteral("cover.gif")));
    EXPECT_EQ(editor.artworkNotice(), QStringLiteral("The cover was converted to JPEG so other players can show it."));
    ASSERT_TRUE(editor.editArtworkData());
    const QByteArray opaque = *editor.editArtworkData();
    EXPECT_TRUE(opaque.startsWith("\xFF\xD8\xFF"));

    // A file that is no picture changes nothing but says why.
    choose(QStringLiteral("broken.gif"), QByteArray("GIF89a") + QByteArray(300, '\x5A'));
    EXPECT_EQ(editor.artworkNotice(),
              QStringLiteral("“broken.gif” can’t be used as a cover: it isn’t a picture that can be read."));
    EXPECT_EQ(editor.editArtworkData(), opaque);

    // JPEG goes in as it is, with nothing to say.
    choose(QStringLiteral("cover.jpg"), test::fixtureBytes(QStringLiteral("cover.jpg")));
    EXPECT_EQ(editor.artworkNotice(), QString());
    choose(QStringLiteral("again.webp"), test::fixtureBytes(QStringLiteral("cover.webp")));
    EXPECT_EQ(notices.count(), 5);

    save(editor);
    EXPECT_EQ(editor.saveError(), QString());
    EXPECT_EQ(editor.artworkNotice(), QString());
    const auto embedded = TagReader::readArtwork(track.url);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(*embedded, converted);
    EXPECT_EQ(library().findTrack(track.id)->artworkData, embedded);
    EXPECT_EQ(test::awaitTask(library().artworkCache().artwork(*library().findTrack(track.id))), embedded);
}

TEST_F(TrackEditorTest, aPastedPictureFollowsTheRuleAndNoteOfAChosenFile)
{
    const auto encodedAs = [](const QImage &image, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format, 90));
        return bytes;
    };
    QImage opaque(64, 48, QImage::Format_RGB32);
    opaque.fill(QColor(40, 90, 160));
    QImage clear(64, 48, QImage::Format_ARGB32);
    clear.fill(QColor(40, 90, 160, 120));
    const QByteArray opaqueWebP = encodedAs(opaque, "WEBP");
    const QByteArray jpeg = test::fixtureBytes(QStringLiteral("cover.jpg"));
    ASSERT_FALSE(opaqueWebP.isEmpty());

    const QString toJPEG = QStringLiteral("The cover was converted to JPEG so other players can show it.");
    const QString toPNG =
        QStringLiteral("The cover was converted to PNG, which keeps its transparency, so other players can show it.");
    const auto mime = [](std::initializer_list<std::pair<const char *, QByteArray>> formats, const QImage &image) {
        auto data = std::make_unique<QMimeData>();
        for (const auto &[format, bytes] : formats)
            data->setData(QString::fromLatin1(format), bytes);
        if (!image.isNull())
            data->setImageData(image);
        return data;
    };
    const struct
    {
        const char *name;
        std::unique_ptr<QMimeData> clipboard;
        const char *signature;  // none: the picture stays as it was
        QString notice;
    } cases[] = {
        {"an opaque WebP", mime({{"image/webp", opaqueWebP}}, {}), "\xFF\xD8\xFF", toJPEG},
        {"a transparent WebP", mime({{"image/webp", test::fixtureBytes(QStringLiteral("cover.webp"))}}, {}),
         "\x89PNG", toPNG},
        {"a JPEG", mime({{"image/jpeg", jpeg}}, {}), "\xFF\xD8\xFF", QString()},
        {"an opaque bitmap", mime({}, opaque), "\xFF\xD8\xFF", toJPEG},
        {"a bitmap with transparency", mime({}, clear), "\x89PNG", toPNG},
        // A program offering one bitmap in many formats gives no original.
        {"one bitmap as PNG and BMP", mime({{"image/png", encodedAs(opaque, "PNG")}, {"image/bmp", encodedAs(opaque, "BMP")}}, {}),
         "\xFF\xD8\xFF", toJPEG},
        {"bytes that are no picture", mime({{"image/webp", QByteArray("RIFF") + QByteArray(200, '\x11')}}, {}), nullptr,
         QStringLiteral("The pasted picture can’t be used as a cover: it isn’t a picture that can be read.")},
    };
    const Track track = addTrack(QStringLiteral("a.mp3"), QStringLiteral("Song"), QStringLiteral("tiny.mp3"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TrackEditorController editor(&library(), track);
        editor.startEditing();
        test::awaitTask(editor.takeArtworkPaste(TrackEditorController::pastedPicture(c.clipboard.get())));
        EXPECT_EQ(editor.artworkNotice(), c.notice);
        EXPECT_EQ(editor.artworkChanged(), c.signature != nullptr);
        if (c.signature) {
            ASSERT_TRUE(editor.editArtworkData());
            EXPECT_TRUE(editor.editArtworkData()->startsWith(c.signature));
        }
    }

    // The JPEG went in byte for byte, and the converted WebP is what the file holds.
    const auto pasted = [&](const std::unique_ptr<QMimeData> &clipboard) {
        TrackEditorController editor(&library(), *library().findTrack(track.id));
        editor.startEditing();
        test::awaitTask(editor.takeArtworkPaste(TrackEditorController::pastedPicture(clipboard.get())));
        const QByteArray previewed = editor.editArtworkData().value_or(QByteArray());
        save(editor);
        EXPECT_EQ(editor.saveError(), QString());
        return previewed;
    };
    EXPECT_EQ(pasted(cases[2].clipboard), jpeg);
    EXPECT_EQ(TagReader::readArtwork(track.url), jpeg);
    const QByteArray stored = pasted(cases[0].clipboard);
    EXPECT_TRUE(stored.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(TagReader::readArtwork(track.url), stored);
}

TEST_F(TrackEditorTest, aSaveOfFieldsAndAPictureRewritesTheFileOnceWithThePictureAsPreviewed)
{
    // A pasted PNG that fits goes in as it is; one too large for any file
    // is made a smaller JPEG for the preview, and saved as shown.
    const struct
    {
        const char *name;
        int side;
        const char *signature;
    } cases[] = {{"small", 64, "\x89PNG"}, {"too large for a file", 2450, "\xFF\xD8\xFF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Track track = addTrack(QString::fromLatin1(c.name) + QStringLiteral(".mp3"), QStringLiteral("Song"),
                                     QStringLiteral("tiny.mp3"));
        TrackEditorController editor(&library(), track);
        editor.startEditing();
        test::awaitTask(editor.takeArtworkPaste({noisePNG(c.side), {}}));
        ASSERT_TRUE(editor.artworkChanged());
        const QByteArray previewed = editor.editArtworkData().value_or(QByteArray());
        ASSERT_TRUE(previewed.startsWith(c.signature));
        editor.setEditTitle(QStringLiteral("Edited"));
        editor.customTags()->addRow();
        const int row = editor.customTags()->rowCount() - 1;
        editor.customTags()->setKey(row, QStringLiteral("mood"));
        editor.customTags()->setValue(row, QStringLiteral("calm"));

        test::RenameCounter renames(track.url.toLocalFile());
        save(editor);
        EXPECT_EQ(editor.saveError(), QString());
        EXPECT_EQ(renames.count(), 1);

        // Read back through TagLib: both the fields and the picture.
        const QString path = track.url.toLocalFile();
        EXPECT_EQ(test::storedProperty(path, QStringLiteral("TITLE")), QStringList{QStringLiteral("Edited")});
        EXPECT_EQ(test::storedProperty(path, QStringLiteral("ZELTO_CUSTOM_MOOD")), QStringList{QStringLiteral("calm")});
        const auto pictures = test::storedPictures(path);
        ASSERT_EQ(pictures.size(), 1);
        EXPECT_EQ(pictures[0].data, previewed);
        // The library and its cache hold what the file holds.
        const Track stored = *library().findTrack(track.id);
        EXPECT_EQ(stored.title, QStringLiteral("Edited"));
        EXPECT_EQ(stored.artworkData, previewed);
        EXPECT_EQ(library().artworkCache().knownPresence(track.id), true);
        EXPECT_EQ(test::awaitTask(library().artworkCache().artwork(stored)), previewed);
    }
}

TEST_F(TrackEditorTest, readingLines)
{
    Track track;
    track.album = QString();
    track.year = 1999;
    track.trackNumber = 3;
    track.customTags = {{QStringLiteral("b"), QStringLiteral("2")},
                        {QStringLiteral("A"), QStringLiteral("1")},
                        {QStringLiteral("a"), QStringLiteral("")}};
    TrackEditorController editor(nullptr, track);
    EXPECT_EQ(editor.albumLine(), QStringLiteral("1999"));
    EXPECT_EQ(editor.positionLine(), QStringLiteral("Track 3"));
    EXPECT_EQ(editor.customTagLine(), QStringLiteral("A \u00B7 1   a \u00B7    b \u00B7 2"));
    EXPECT_EQ(editor.bitrateText(), QString());

    struct
    {
        double seconds;
        const char *text;
    } const times[] = {{59.9, "0:59"}, {3725, "62:05"}, {0, "0:00"}, {qQNaN(), "0:00"}, {qInf(), "0:00"}, {1e300, "0:00"}};
    for (const auto &t : times)
        EXPECT_EQ(TrackEditorController::timeText(t.seconds), QLatin1String(t.text)) << t.seconds;
}

class DetailWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { app = fixture.makeOnboardedApp(); }
    Library &appLibrary() { return *app->coordinator()->library(); }
    Track addAppTrack(const QString &name, const QString &title)
    {
        const Track track = trackFor(
            copyFixture(QStringLiteral("tiny.flac"), fixture.appData.path(QStringLiteral("Music")), name), title);
        appLibrary().addTrack(track);
        return track;
    }

    test::ShellFixture fixture;
    std::unique_ptr<ZeltoApp> app;
};

TEST_F(DetailWindowTest, anEditorStaysWithItsTrackWhenTheWindowMovesOn)
{
    const Track a = addAppTrack(QStringLiteral("a.flac"), QStringLiteral("A"));
    const Track b = addAppTrack(QStringLiteral("b.flac"), QStringLiteral("B"));
    WindowState window(app.get(), std::make_unique<CDRipController>());
    window.setSelectedTrack(a);

    TrackEditorController editor;
    editor.setWindowState(&window);
    editor.startEditing();
    editor.setEditTitle(QStringLiteral("Edited"));

    window.setSelectedTrack(b);
    editor.setWindowState(&window);
    EXPECT_EQ(editor.trackID(), a.id.toString(QUuid::WithoutBraces).toUpper());
    save(editor);
    EXPECT_EQ(TagReader::read(a.url)->title, QStringLiteral("Edited"));
    EXPECT_EQ(TagReader::read(b.url)->title, QStringLiteral("B"));
    EXPECT_EQ(appLibrary().findTrack(b.id)->title, QStringLiteral("B"));
}

TEST_F(DetailWindowTest, albumRowsHighlightOpenFollowEditsAndFillPlaylists)
{
    const Track one = addAppTrack(QStringLiteral("1.flac"), QStringLiteral("One"));
    const Track two = addAppTrack(QStringLiteral("2.flac"), QStringLiteral("Two"));
    WindowState window(app.get(), std::make_unique<CDRipController>());
    window.setSelectedAlbum(AlbumGroup{QString(), QString(), std::nullopt, std::nullopt, {one, two}});

    AlbumDetailModel album;
    QAbstractItemModelTester tester(&album, QAbstractItemModelTester::FailureReportingMode::Warning);
    album.setWindowState(&window);
    EXPECT_EQ(album.albumTitle(), QStringLiteral("Unknown Album"));
    EXPECT_EQ(album.artistName(), QStringLiteral("Unknown Artist"));
    EXPECT_EQ(album.yearText(), QString());
    ASSERT_EQ(album.rowCount(), 2);

    album.click(1, 1);
    EXPECT_EQ(album.highlightedRow(), 1);
    EXPECT_FALSE(window.selectedTrack());
    album.click(1, 2);
    ASSERT_TRUE(window.selectedTrack());
    EXPECT_EQ(window.selectedTrack()->id, two.id);

    appLibrary().modifyTrack(one.id, [](Track &t) { t.title = QStringLiteral("Uno"); });
    EXPECT_EQ(album.data(album.index(0), AlbumDetailModel::TitleRole), QStringLiteral("Uno"));
    appLibrary().removeTracks({one.id});
    ASSERT_EQ(album.rowCount(), 1);
    EXPECT_EQ(album.highlightedRow(), 0);
    EXPECT_EQ(album.data(album.index(0), AlbumDetailModel::TitleRole), QStringLiteral("Two"));

    album.addToNewPlaylist(0, QStringLiteral(" \t "));
    EXPECT_TRUE(appLibrary().playlists().isEmpty());
    album.addToNewPlaylist(0, QStringLiteral("\u00A0 Road\t"));
    ASSERT_EQ(appLibrary().playlists().size(), 1);
    EXPECT_EQ(appLibrary().playlists()[0].name, QStringLiteral("Road"));
    EXPECT_EQ(appLibrary().playlists()[0].trackIDs, QList<QUuid>{two.id});
    EXPECT_EQ(album.playlistNames(), QStringList{QStringLiteral("Road")});
}
