// A cover is stored by one rule in every format: JPEG and PNG as they are,
// other images as PNG, no image at all refused. Checked from outside with
// mutagen, as another player's tagger reads the files.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;

namespace {

// Every picture of each file as mutagen finds it, in the file's order: an
// MP3's APE covers after its ID3v2 pictures; M4A covers have type -1.
const char *const mutagenPictures = R"(
import base64, json, sys
from mutagen import apev2, flac, id3, mp4, oggvorbis, wave

def pictures(path):
    out = []
    def add(where, kind, mime, data):
        out.append({"where": where, "type": kind, "mime": mime, "data": base64.b64encode(data).decode()})
    if path.endswith(".mp3") or path.endswith(".wav"):
        tags = id3.ID3(path) if path.endswith(".mp3") else wave.WAVE(path).tags
        for apic in tags.getall("APIC"):
            add("APIC", int(apic.type), apic.mime, apic.data)
        if path.endswith(".mp3"):
            try:
                ape = apev2.APEv2(path)
            except apev2.APENoHeaderError:
                ape = {}
            for key in ape.keys():
                if key.lower().startswith("cover art"):
                    name, _, data = ape[key].value.partition(b"\0")
                    mime = "image/png" if name.lower().endswith(b".png") else "image/jpeg"
                    add("APE:" + key, 3 if "front" in key.lower() else 4, mime, data)
    elif path.endswith(".flac"):
        for p in flac.FLAC(path).pictures:
            add("PICTURE", p.type, p.mime, p.data)
    elif path.endswith(".ogg"):
        for text in oggvorbis.OggVorbis(path).get("metadata_block_picture", []):
            p = flac.Picture(base64.b64decode(text))
            add("PICTURE", p.type, p.mime, p.data)
    elif path.endswith(".m4a"):
        formats = {mp4.MP4Cover.FORMAT_JPEG: "image/jpeg", mp4.MP4Cover.FORMAT_PNG: "image/png"}
        for cover in mp4.MP4(path).tags.get("covr", []):
            add("covr", -1, formats.get(cover.imageformat, "other"), bytes(cover))
    return out

print(json.dumps({path: pictures(path) for path in sys.argv[1:]}))
)";

// One picture as the mutagen script reports it: where it was found, its picture type, its MIME
// type and its decoded bytes.
struct Picture
{
    QString where;
    int type = 0;
    QString mimeType;
    QByteArray data;
};

// One run of mutagen for all the files.
QHash<QString, QList<Picture>> picturesByMutagen(const QStringList &paths)
{
    // Runs the embedded script with `python3 -c`, passing every path as an argument, so one
    // process reads all the files.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(mutagenPictures)} + paths);
    // Waits up to 60 seconds; a timeout or a non-zero exit records a test failure and returns an
    // empty map, so the later lookups find no pictures.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "mutagen could not read the files: " << python.readAllStandardError().toStdString();
        return {};
    }
    QHash<QString, QList<Picture>> files;
    // The script prints one JSON object mapping each path to an array of pictures; unparsable
    // output gives an empty object.
    const QJsonObject all = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (auto file = all.begin(); file != all.end(); ++file) {
        // Indexing creates an entry even for a file with no pictures.
        QList<Picture> &pictures = files[file.key()];
        for (const QJsonValue &value : file.value().toArray()) {
            const QJsonObject object = value.toObject();
            pictures.append({object[QStringLiteral("where")].toString(), object[QStringLiteral("type")].toInt(),
                             object[QStringLiteral("mime")].toString(),
                             QByteArray::fromBase64(object[QStringLiteral("data")].toString().toLatin1())});
        }
    }
    return files;
}

QString fixturePath(const QString &name)
{
    // `ZELTO_FIXTURES_DIR` is a string literal joined to "/" at compile time.
    return QStringLiteral(ZELTO_FIXTURES_DIR "/") + name;
}

QImage pixels(const QByteArray &data)
{
    // Converting to ARGB32 makes pictures decoded from different formats comparable pixel by
    // pixel; unreadable data stays a null image.
    return QImage::fromData(data).convertToFormat(QImage::Format_ARGB32);
}

QStringList hiddenFiles(const QString &folder)
{
    // Includes hidden and system entries, so a leftover dot-file working copy would be listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Every test below loops over these five containers.
const char *const formats[] = {"mp3", "flac", "ogg", "m4a", "wav"};

// Pictures alike to the eye, as a high-quality JPEG is to its original.
bool lookAlike(const QImage &a, const QImage &b)
{
    // Different sizes or an unreadable first picture never look alike.
    if (a.size() != b.size() || a.isNull())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 difference = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            // Sums the absolute red, green and blue differences; alpha is ignored.
            difference += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Allows an average of 12 per channel: for 400×300 pixels, 120000 × 3 × 12 = 4320000 in total.
    return difference <= qint64(x.width()) * x.height() * 3 * 12;
}

// A photo-like picture (smooth shades and fine grain), encoded as `format`.
QByteArray photo(const char *format, bool transparent)
{
    // 400×300 with alpha, so the transparent variant can carry partial transparency.
    QImage image(400, 300, QImage::Format_ARGB32);
    // A fixed seed makes every run produce the same grain.
    quint32 grain = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
            grain = grain * 1103515245u + 12345u;
            // Takes the upper bits for noise in 0..23.
            const int noise = int((grain >> 16) % 24);
            // In the transparent variant the leftmost 40 columns get alpha 120; everything else is
            // opaque.
            const int alpha = transparent && x < 40 ? 120 : 255;
            // Horizontal, vertical and diagonal gradients with the noise added, each wrapped
            // modulo 256.
            image.setPixel(x, y, qRgba((x * 255 / 400 + noise) % 256, (y * 255 / 300 + noise) % 256, (x + y + noise) % 256,
                                       alpha));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 90; if Qt cannot write the format, `bytes` stays empty, which the WebP test checks.
    image.save(&buffer, format, 90);
    return bytes;
}

} // namespace

TEST(CoverFormatsTest, everyFormatStoresAPictureOtherPlayersShowAndKeepsTheOtherPictures)
{
    // Each fixture holds a front cover among other pictures (back cover,
    // artist, ...), and an MP3 an APE copy of its front and back covers.
    const QByteArray front = fixtureBytes(QStringLiteral("tagged/front.png"));
    // Each row pairs a cover fixture and the MIME type the caller claims with the type expected to
    // be stored, and says whether the bytes must be re-encoded.
    const struct
    {
        const char *cover;
        const char *givenType;  // what the caller claims
        const char *storedType;
        bool converted;
    } covers[] = {
        // With transparency: PNG keeps it.
        {"cover.webp", "image/webp", "image/png", true},
        {"cover.tiff", "image/tiff", "image/png", true},
        // Opaque (the BMP's alpha bits are not read as transparency): a
        // JPEG, many times smaller than PNG for a photo.
        {"cover.gif", "image/gif", "image/jpeg", true},
        {"cover.bmp", "image/bmp", "image/jpeg", true},
        // JPEG and PNG stay byte for byte, under the type their bytes say.
        {"cover.jpg", "image/png", "image/jpeg", false},
        {"cover.png", "image/jpeg", "image/png", false},
    };
    QTemporaryDir dir;
    QStringList originals;
    for (const char *format : formats)
        originals.append(fixturePath(QStringLiteral("tagged/pictures.") + format));
    // Pictures in the untouched fixtures, the reference for what each written file must still
    // hold.
    const auto before = picturesByMutagen(originals);

    struct Written
    {
        QString format;
        QString path;
        QImage givenPixels;
        const char *storedType;
        CoverPicture::Embedding embedding;
    };
    QList<Written> written;
    // Five formats times six covers: thirty files, each a fresh copy of the format's fixture.
    for (const char *format : formats) {
        for (const auto &c : covers) {
            SCOPED_TRACE(std::string(format) + " " + c.cover);
            // Named like `cover.webp.mp3`, so each file is unique in the one directory and its
            // extension still selects the format.
            const QString path = copyFixture(QStringLiteral("tagged/pictures.") + format, dir.path(),
                                             QStringLiteral("%1.%2").arg(QString::fromLatin1(c.cover)).arg(format));
            const QUrl url = QUrl::fromLocalFile(path);
            const QByteArray given = fixtureBytes(QString::fromLatin1(c.cover));
            const QImage givenPixels = pixels(given);
            ASSERT_FALSE(givenPixels.isNull()) << "Qt cannot read " << c.cover;

            // Passes the claimed type, which for the JPEG and PNG rows deliberately disagrees with
            // the bytes.
            const auto embedding = TagWriter::writeArtwork(given, QString::fromLatin1(c.givenType), url);

            // The embedding result and its picture must both be present before they are
            // dereferenced below.
            ASSERT_TRUE(embedding && embedding->picture);
            EXPECT_EQ(embedding->outcome,
                      c.converted ? CoverPicture::Outcome::converted : CoverPicture::Outcome::kept);
            EXPECT_EQ(embedding->picture->mimeType, QString::fromLatin1(c.storedType));
            // Only kept covers must match the input byte for byte; converted ones are new
            // encodings.
            if (!c.converted) {
                EXPECT_EQ(embedding->picture->data, given);
            }
            // The reader must return exactly the bytes the writer reports having stored.
            EXPECT_EQ(TagReader::readArtwork(url), embedding->picture->data);
            written.append({QString::fromLatin1(format), path, givenPixels, c.storedType, *embedding});
        }
    }

    QStringList paths;
    for (const Written &w : std::as_const(written))
        paths.append(w.path);
    // One mutagen run for all thirty files.
    const auto after = picturesByMutagen(paths);
    for (const Written &w : std::as_const(written)) {
        SCOPED_TRACE(QFileInfo(w.path).fileName().toStdString());
        const QList<Picture> &was = before.value(fixturePath(QStringLiteral("tagged/pictures.") + w.format));
        const QList<Picture> &now = after.value(w.path);
        // More than one picture, so the test can see that pictures other than the front cover
        // survive.
        ASSERT_GT(was.size(), 1);
        // The same count: the write replaced pictures without adding or removing any.
        ASSERT_EQ(now.size(), was.size());
        int replaced = 0;
        // Compares by position, relying on each file keeping its pictures in their original order.
        for (qsizetype i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(was[i].where.toStdString());
            EXPECT_EQ(now[i].where, was[i].where);
            // A picture that was the front fixture's bytes is one the write should replace; every
            // other one must be unchanged in type, MIME type and data.
            if (was[i].data != front) {
                EXPECT_EQ(now[i].type, was[i].type);
                EXPECT_EQ(now[i].mimeType, was[i].mimeType);
                EXPECT_EQ(now[i].data, was[i].data);
                continue;
            }
            ++replaced;
            EXPECT_EQ(now[i].mimeType, QString::fromLatin1(w.storedType));
            EXPECT_EQ(now[i].data, w.embedding.picture->data);
            // Stored PNG data must start with the PNG signature and JPEG data with the JPEG
            // start-of-image marker, whatever the caller claimed.
            EXPECT_TRUE(now[i].data.startsWith(w.storedType == std::string("image/png") ? "\x89PNG" : "\xFF\xD8\xFF"));
            if (w.storedType == std::string("image/png")) {
                // PNG is lossless, so the stored pixels must equal the given ones exactly.
                EXPECT_EQ(pixels(now[i].data), w.givenPixels);
            } else {
                // A few pixels of pure colours say little about a JPEG's
                // fidelity; the photo test below looks at that.
                EXPECT_EQ(pixels(now[i].data).size(), w.givenPixels.size());
            }
        }
        // The MP3's APE copy of the front cover changes with it.
        EXPECT_EQ(replaced, w.format == QStringLiteral("mp3") ? 2 : 1);
    }
}

TEST(CoverFormatsTest, bytesThatAreNoPictureAreRefusedAndTheFileIsLeftAlone)
{
    const QByteArray webp = fixtureBytes(QStringLiteral("cover.webp"));
    // Data that is not a decodable image, including data that starts like a JPEG, GIF or WebP.
    const struct
    {
        const char *name;
        QByteArray data;
    } refused[] = {
        {"text", QByteArray("<html>not found</html>")},
        {"JPEG start, then text", QByteArray("\xFF\xD8\xFF this is no JPEG", 20)},
        {"GIF header, then noise", QByteArray("GIF89a") + QByteArray(200, '\x5A')},
        {"WebP cut short", webp.left(20)},
    };
    QTemporaryDir dir;
    for (const char *format : formats) {
        // A fresh copy of each format's small fixture, whose bytes must survive every refused
        // write.
        const QString path = copyFixture(QStringLiteral("tiny.") + format, dir.path());
        const QByteArray original = fileBytes(path);
        for (const auto &r : refused) {
            SCOPED_TRACE(std::string(format) + " " + r.name);
            // `writeArtwork` is expected to throw `WriteError` before touching the file.
            try {
                TagWriter::writeArtwork(r.data, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
                // Reached only if no exception was thrown.
                ADD_FAILURE() << "accepted";
            } catch (const TagWriter::WriteError &error) {
                EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::notAPicture);
                EXPECT_EQ(error.message(), QStringLiteral("The cover wasn’t saved: the picture couldn’t be read as an "
                                                          "image. Try a JPEG or PNG file."));
            }
            // Checked after each refusal, so even a partial write would be caught.
            EXPECT_EQ(fileBytes(path), original);
        }
    }
    // No working copy was even made.
    EXPECT_EQ(hiddenFiles(dir.path()).filter(QStringLiteral(".zelto")), QStringList());
}

TEST(CoverFormatsTest, anOpaqueWebPPhotoIsStoredAsJpegAndOneWithTransparencyAsPng)
{
    const QByteArray opaque = photo("WEBP", false);
    const QByteArray transparent = photo("WEBP", true);
    // `photo` returns empty bytes when Qt has no WebP writer.
    ASSERT_FALSE(opaque.isEmpty()) << "Qt cannot write WebP (qt6-image-formats-plugins)";
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.mp3"), dir.path());
    const QUrl url = QUrl::fromLocalFile(path);

    const auto asJpeg = TagWriter::writeArtwork(opaque, QStringLiteral("image/webp"), url);
    ASSERT_TRUE(asJpeg && asJpeg->picture);
    EXPECT_EQ(asJpeg->outcome, CoverPicture::Outcome::converted);
    EXPECT_EQ(asJpeg->picture->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_TRUE(asJpeg->picture->data.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(TagReader::readArtwork(url), asJpeg->picture->data);
    // Lossy JPEG is compared by closeness, not equality.
    EXPECT_TRUE(lookAlike(pixels(asJpeg->picture->data), pixels(opaque)));
    // Far from the size the same picture takes as PNG.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(pixels(opaque).save(&buffer, "PNG"));
    // The JPEG must be under a third of the size of the same decoded pixels saved as PNG.
    EXPECT_LT(asJpeg->picture->data.size() * 3, png.size());

    const auto asPng = TagWriter::writeArtwork(transparent, QStringLiteral("image/webp"), url);
    ASSERT_TRUE(asPng && asPng->picture);
    EXPECT_EQ(asPng->picture->mimeType, QStringLiteral("image/png"));
    // Stored as PNG, the half-transparent pixels survive exactly.
    EXPECT_EQ(pixels(asPng->picture->data), pixels(transparent));
}
