/*
 * Builds a comparable snapshot of the tag items a TagLib file holds in memory, finds which keys
 * differ between two snapshots, and checks that the items not meant to change are still alike in a
 * saved copy, naming the first one that is not in words a person reads. tagView flattens each
 * format's tags into an ordered list of (key, content) pairs; changedKeys and rebuiltOnSave give
 * key sets that keptItems leaves out of its comparison, and itemWords turns a key into a phrase.
 * audioDigest separately hashes a file's audio bytes with SHA-1, walking each container so that
 * tag regions are left out and a tag-only save leaves the digest unchanged.
 */
#include "tags/TagProof.h"

#include "tags/Id3v2FrameWalk.h"
#include "tags/Mp4ItemKeeping.h"
#include "tags/TagLibSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <typeinfo>

namespace zelto::taglib {

namespace {

QByteArray text(const TagLib::String &value)
{
    return fromTagLib(value).toUtf8();
}

// Each value ends with a NUL, so ["ab"] gives "ab\0" and ["a","b"] gives "a\0b\0", and the two
// lists never compare equal.
QByteArray joined(const TagLib::StringList &values)
{
    QByteArray bytes;
    for (const auto &value : values)
        bytes += text(value) + '\0';
    return bytes;
}

// Type, MIME type, description and data are separated by NULs, so a change to any of the four
// changes the content.
QByteArray pictureContent(const TagLib::FLAC::Picture &picture)
{
    return QByteArray::number(int(picture.type())) + '\0' + text(picture.mimeType()) + '\0'
        + text(picture.description()) + '\0' + fromByteVector(picture.data());
}

void addId3v2(TagView &view, TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return;
    for (auto *frame : tag->frameList()) {
        const TagLib::ByteVector rendered = frame->render();
        // frame->size() counts only the frame body, so this keeps the rendered bytes after the
        // header: for 30 rendered bytes and a size of 20, the content starts at byte 10.
        const TagLib::ByteVector content = rendered.mid(rendered.size() - frame->size());
        QString key = frameKey(frame->frameID(), content);
        // Pictures are told apart by their type and description, so a new
        // front cover leaves the back cover to be checked.
        if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
            key += QStringLiteral(":%1:%2").arg(int(picture->type())).arg(fromTagLib(picture->description()));
        // The kind TagLib made of it: an encrypted frame stays one it cannot
        // read. A 2.2 picture is read as the picture frame it is saved as.
        const QByteArray kind = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame)
            ? typeid(TagLib::ID3v2::AttachedPictureFrame).name()
            : typeid(*frame).name();
        // The content starts with the TagLib class name, so a frame that is read back as a
        // different class counts as changed even when its bytes match.
        view.items.append({QStringLiteral("ID3v2:") + key, kind + '\0' + fromByteVector(content)});
    }
}

void addXiph(TagView &view, TagLib::Ogg::XiphComment *comment)
{
    if (!comment)
        return;
    for (const auto &[name, values] : comment->fieldListMap())
        view.items.append({QStringLiteral("XIPH:") + fromTagLib(name), joined(values)});
    // Every picture of one type shares a key, so changedKeys compares them as an ordered list
    // under that key.
    for (const auto *picture : comment->pictureList())
        view.items.append({QStringLiteral("PICTURE:%1").arg(int(picture->type())), pictureContent(*picture)});
}

} // namespace

// Items keep the order they are appended in: for an MP3, its ID3v2 frames, then its APE items,
// then its ID3v1 fields.
TagView tagView(TagLib::File *file)
{
    TagView view;
    // The tags held in memory, also those an edit added and no file has yet.
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        addId3v2(view, mpeg->ID3v2Tag());
        if (const TagLib::APE::Tag *ape = mpeg->APETag()) {
            for (const auto &[key, item] : ape->itemListMap())
                view.items.append({QStringLiteral("APE:") + fromTagLib(key), fromByteVector(item.render())});
        }
        // An empty ID3v1 tag adds no items, so a view with an empty ID3v1 tag matches one with no
        // ID3v1 tag at all.
        if (const TagLib::ID3v1::Tag *v1 = mpeg->ID3v1Tag(); v1 && !v1->isEmpty()) {
            view.items.append({QStringLiteral("ID3v1:title"), text(v1->title())});
            view.items.append({QStringLiteral("ID3v1:artist"), text(v1->artist())});
            view.items.append({QStringLiteral("ID3v1:album"), text(v1->album())});
            view.items.append({QStringLiteral("ID3v1:comment"), text(v1->comment())});
            view.items.append({QStringLiteral("ID3v1:genre"), text(v1->genre())});
            view.items.append({QStringLiteral("ID3v1:year"), QByteArray::number(v1->year())});
            view.items.append({QStringLiteral("ID3v1:track"), QByteArray::number(v1->track())});
        }
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        addId3v2(view, wav->ID3v2Tag());
        for (const auto &[id, value] : wav->InfoTag()->fieldListMap())
            view.items.append({QStringLiteral("INFO:") + QString::fromLatin1(id.data(), id.size()), text(value)});
    } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        addXiph(view, flac->xiphComment());
        // These use the same key form as the Vorbis comment's pictures, so both kinds land in the
        // same per-key lists.
        for (const auto *picture : flac->pictureList())
            view.items.append({QStringLiteral("PICTURE:%1").arg(int(picture->type())), pictureContent(*picture)});
    } else if (dynamic_cast<TagLib::MP4::File *>(file)) {
        const Mp4Snapshot items = mp4Snapshot(file);
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            view.items.append({QStringLiteral("MP4:") + it.key(), it.value()});
    } else if (auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())) {
        addXiph(view, comment);
    }
    return view;
}

// Contents are grouped per key in view order, and a key counts as changed when its list differs in
// content, order or count. For example, PICTURE:3 going from [A] to [A, B] is changed. A key only
// in `before` is caught because now.value() returns an empty list there; a key only in `after` is
// caught by the second loop.
QSet<QString> changedKeys(const TagView &before, const TagView &after)
{
    QHash<QString, QList<QByteArray>> was;
    QHash<QString, QList<QByteArray>> now;
    for (const auto &[key, content] : before.items)
        was[key].append(content);
    for (const auto &[key, content] : after.items)
        now[key].append(content);
    QSet<QString> changed;
    for (auto it = was.cbegin(); it != was.cend(); ++it) {
        if (now.value(it.key()) != it.value())
            changed.insert(it.key());
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!was.contains(it.key()))
            changed.insert(it.key());
    }
    return changed;
}

// Only an MPEG or WAV file with an ID3v2 tag at major version 2 yields keys, and those keys are a
// fixed set of five. Any other file yields an empty set.
QSet<QString> rebuiltOnSave(TagLib::File *file)
{
    TagLib::ID3v2::Tag *tag = nullptr;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file); mpeg && mpeg->hasID3v2Tag())
        tag = mpeg->ID3v2Tag();
    else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file); wav && wav->hasID3v2Tag())
        tag = wav->ID3v2Tag();
    if (!tag || tag->header()->majorVersion() != 2)
        return {};
    return {QStringLiteral("ID3v2:TDRC"), QStringLiteral("ID3v2:TDA"), QStringLiteral("ID3v2:TIM"),
            QStringLiteral("ID3v2:RVA2"), QStringLiteral("ID3v2:RVA")};
}

// Both views are filtered by `changed` and compared as ordered lists. An empty string means every
// item that was not asked to change is still there and unchanged.
QString keptItems(const TagView &original, const TagView &copy, const QSet<QString> &changed)
{
    QList<std::pair<QString, QByteArray>> kept;
    QList<std::pair<QString, QByteArray>> found;
    for (const auto &item : original.items) {
        if (!changed.contains(item.first))
            kept.append(item);
    }
    for (const auto &item : copy.items) {
        if (!changed.contains(item.first))
            found.append(item);
    }
    if (kept == found)
        return {};
    // Names the first item that differs, as a person knows it.
    QString name;
    // The loop stops at the first differing index. With kept [a, b] and found [a], index 1 is past
    // `found`, so b is named. When `copy` has an extra item, that item is named.
    for (qsizetype i = 0; i < qMax(kept.size(), found.size()) && name.isEmpty(); ++i) {
        if (i >= kept.size())
            name = found[i].first;
        else if (i >= found.size() || kept[i] != found[i])
            name = kept[i].first;
    }
    return QStringLiteral("saving would have changed or lost %1, which it was not asked to change, "
                          "so the file was left as it was")
        .arg(itemWords(name));
}

// The kind is the text before the first colon and the id is the text between the first and second
// colons. The PICTURE, ID3v1 and INFO kinds get fixed words before any lookup by id. A picture key
// such as "ID3v2:APIC:3:x" still finds "APIC" in the table.
QString itemWords(const QString &key)
{
    const QString kind = key.section(u':', 0, 0);
    const QString id = key.section(u':', 1, 1);
    static const QHash<QString, QString> known{
        {QStringLiteral("TIT2"), QStringLiteral("the title")},
        {QStringLiteral("TPE1"), QStringLiteral("the artist")},
        {QStringLiteral("TALB"), QStringLiteral("the album")},
        {QStringLiteral("TPE2"), QStringLiteral("the album artist")},
        {QStringLiteral("TCON"), QStringLiteral("the genre")},
        {QStringLiteral("TDRC"), QStringLiteral("the date")},
        {QStringLiteral("TRCK"), QStringLiteral("the track number")},
        {QStringLiteral("TPOS"), QStringLiteral("the disc number")},
        {QStringLiteral("COMM"), QStringLiteral("a comment")},
        {QStringLiteral("USLT"), QStringLiteral("the lyrics")},
        {QStringLiteral("APIC"), QStringLiteral("a picture")},
        {QStringLiteral("\u00A9nam"), QStringLiteral("the title")},
        {QStringLiteral("\u00A9ART"), QStringLiteral("the artist")},
        {QStringLiteral("\u00A9alb"), QStringLiteral("the album")},
        {QStringLiteral("aART"), QStringLiteral("the album artist")},
        {QStringLiteral("\u00A9gen"), QStringLiteral("the genre")},
        {QStringLiteral("\u00A9day"), QStringLiteral("the date")},
        {QStringLiteral("trkn"), QStringLiteral("the track number")},
        {QStringLiteral("disk"), QStringLiteral("the disc number")},
        {QStringLiteral("covr"), QStringLiteral("the cover pictures")},
        {QStringLiteral("\u00A9cmt"), QStringLiteral("a comment")},
        {QStringLiteral("\u00A9lyr"), QStringLiteral("the lyrics")},
    };
    if (kind == QStringLiteral("PICTURE"))
        return QStringLiteral("a picture");
    if (kind == QStringLiteral("ID3v1"))
        return QStringLiteral("the ID3v1 tag");
    if (kind == QStringLiteral("INFO"))
        return QStringLiteral("the WAV file’s INFO list");
    if (known.contains(id))
        return known.value(id);
    // A user text, a freeform item, a comment, an APE item: by its own name.
    QString name = key.section(u':', 1, -1);
    // "ID3v2:TXXX:foo" names "foo". An MP4 freeform key such as "MP4:----:a:b" skips three
    // sections and names "b".
    if (kind == QStringLiteral("ID3v2") && (id == QStringLiteral("TXXX") || id == QStringLiteral("UFID")))
        name = key.section(u':', 2, -1);
    else if (kind == QStringLiteral("MP4") && id == QStringLiteral("----"))
        name = key.section(u':', 3, -1);
    return QStringLiteral("the tag “%1”").arg(name);
}

namespace {

// Reads the file at `path` piece by piece into a digest.
class Digest
{
public:
    explicit Digest(const QString &path)
        : m_file(path)
    {
        // The file is opened once and stays open; every later read and add seeks on the same
        // handle.
        m_open = m_file.open(QIODevice::ReadOnly);
    }

    [[nodiscard]] bool open() const { return m_open; }
    [[nodiscard]] qint64 size() const { return m_file.size(); }

    QByteArray read(qint64 offset, qint64 length)
    {
        // An empty result means the range lies outside the file or the seek failed, so callers
        // check the size of what they get back.
        if (offset < 0 || length < 0 || offset + length > m_file.size() || !m_file.seek(offset))
            return {};
        return m_file.read(length);
    }

    // Hashes `length` bytes from `offset` in pieces of at most 1 MiB. It fails on an out-of-range
    // request or a short read, and the bytes hashed before the failure stay in the hash.
    bool add(qint64 offset, qint64 length)
    {
        if (offset < 0 || length < 0 || offset + length > m_file.size() || !m_file.seek(offset))
            return false;
        while (length > 0) {
            const QByteArray chunk = m_file.read(qMin<qint64>(length, 1 << 20));
            if (chunk.isEmpty())
                return false;
            m_hash.addData(chunk);
            length -= chunk.size();
        }
        return true;
    }

    void addBytes(const QByteArray &bytes) { m_hash.addData(bytes); }
    [[nodiscard]] QByteArray result() const { return m_hash.result(); }

private:
    QFile m_file;
    bool m_open = false;
    QCryptographicHash m_hash{QCryptographicHash::Sha1};
};

// Needs at least four bytes from `at`.
quint32 be32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The end of an ID3v2 tag at `offset` as its header gives it (a footer only
// in 2.4, where it exists), or `offset` when there is none.
qint64 id3v2End(Digest &file, qint64 offset)
{
    const QByteArray header = file.read(offset, 10);
    // Only versions 2 to 4 are accepted; anything else means there is no tag, and the audio starts
    // at `offset`.
    if (header.size() != 10 || !header.startsWith("ID3") || uchar(header[3]) < 2 || uchar(header[3]) > 4)
        return offset;
    qint64 size = 0;
    // The size is four 7-bit groups. Bytes 00 00 02 01 give 2<<7 | 1 = 257, so the tag ends at
    // offset + 10 + 257, plus 10 more when the footer flag is set.
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (uchar(header[i]) & 0x7F);
    const bool footer = uchar(header[3]) == 4 && (uchar(header[5]) & 0x10);
    return offset + 10 + size + (footer ? 10 : 0);
}

bool mpegAudio(Digest &file)
{
    const qint64 start = id3v2End(file, 0);
    qint64 end = file.size();
    // An ID3v1 tag is the final 128 bytes and starts with "TAG".
    if (end >= 128 && file.read(end - 128, 3) == "TAG")
        end -= 128;
    // An APE tag before the end (or the ID3v1 tag): its footer gives its size.
    if (end >= 32) {
        const QByteArray footer = file.read(end - 32, 32);
        if (footer.startsWith("APETAGEX")) {
            // The footer's size at byte 12 covers the items and the footer but not the header,
            // whose presence is bit 31 of the flags at byte 20. A size of 1000 with a header moves
            // the end back 1032 bytes.
            const qint64 size = le32(footer, 12);
            const bool hasHeader = le32(footer, 20) & 0x80000000u;
            end -= size + (hasHeader ? 32 : 0);
        }
    }
    return end >= start && file.add(start, end - start);
}

bool wavAudio(Digest &file)
{
    if (file.read(0, 4) != "RIFF" || file.read(8, 4) != "WAVE")
        return false;
    // Every chunk is hashed with its 8-byte header, except an ID3 chunk in any letter case and a
    // LIST INFO chunk. The RIFF size at byte 4 is never hashed, so tag chunks can grow without
    // changing the digest.
    for (qint64 at = 12; at + 8 <= file.size();) {
        const QByteArray header = file.read(at, 8);
        const qint64 length = le32(header, 4);
        const QByteArray id = header.left(4);
        const bool tags = id.toUpper() == "ID3 " || (id == "LIST" && file.read(at + 8, 4) == "INFO");
        if (!tags && !file.add(at, qMin(8 + length, file.size() - at)))
            return false;
        // Odd-length chunks are followed by a pad byte: a length of 7 moves on 16 bytes.
        at += 8 + length + (length & 1);
    }
    return true;
}

bool flacAudio(Digest &file)
{
    qint64 at = id3v2End(file, 0);
    if (file.read(at, 4) != "fLaC")
        return false;
    at += 4;
    for (bool last = false; !last;) {
        const QByteArray header = file.read(at, 4);
        if (header.size() != 4)
            return false;
        // The block header holds a last-block bit, a 7-bit type and a 24-bit length. Everything
        // after the last metadata block is audio and is hashed whole.
        last = uchar(header[0]) & 0x80;
        const int type = uchar(header[0]) & 0x7F;
        const qint64 length = (qint64(uchar(header[1])) << 16) | (qint64(uchar(header[2])) << 8) | uchar(header[3]);
        // Stream information, seek table and cue sheet describe the audio.
        if ((type == 0 || type == 3 || type == 5) && !file.add(at + 4, length))
            return false;
        at += 4 + length;
    }
    return at <= file.size() && file.add(at, file.size() - at);
}

// The pages after the three Vorbis headers, without the page numbers and
// checksums a longer comment packet shifts.
bool oggAudio(Digest &file)
{
    int packets = 0;
    bool audio = false;
    for (qint64 at = 0; at < file.size();) {
        const QByteArray header = file.read(at, 27);
        if (header.size() != 27 || !header.startsWith("OggS"))
            return false;
        // Byte 26 gives the segment count. The lacing values sum to the page body, and each value
        // under 255 ends a packet.
        const int segments = uchar(header[26]);
        const QByteArray table = file.read(at + 27, segments);
        if (table.size() != segments)
            return false;
        qint64 body = 0;
        for (const char lace : table) {
            body += uchar(lace);
            if (uchar(lace) < 255)
                ++packets;
        }
        if (audio) {
            // The first 18 bytes cover the capture pattern, version, header type, granule position
            // and serial number. They stop before the page sequence number (bytes 18–21) and the
            // checksum (bytes 22–25).
            file.addBytes(header.left(18) + table);
            if (!file.add(at + 27 + segments, body))
                return false;
        }
        // This is set after the page is handled, so the page that completes the third packet is
        // not hashed. A stream that never reaches three packets yields no digest.
        audio = audio || packets >= 3;
        at += 27 + segments + body;
    }
    return audio;
}

bool mp4Audio(Digest &file)
{
    bool found = false;
    for (qint64 at = 0; at + 8 <= file.size();) {
        const QByteArray header = file.read(at, 16);
        qint64 length = be32(header, 0);
        qint64 headerLength = 8;
        // A size of 1 means a 64-bit size follows the type, and a size of 0 means the box runs to
        // the end of the file.
        if (length == 1 && header.size() == 16) {
            length = qint64(qFromBigEndian<quint64>(header.constData() + 8));
            headerLength = 16;
        } else if (length == 0) {
            length = file.size() - at;
        }
        // This also stops a zero advance that would loop forever on the same box.
        if (length < headerLength)
            return false;
        if (header.mid(4, 4) == "mdat") {
            found = true;
            // Only mdat box bodies are hashed. A box that claims to run past the end of the file
            // is hashed up to the end.
            if (!file.add(at + headerLength, qMin(length, file.size() - at) - headerLength))
                return false;
        }
        at += length;
    }
    return found;
}

} // namespace

// The format is chosen from the magic bytes (RIFF, OggS, or ftyp at bytes 4–7), else from the
// suffix, since FLAC and MP3 may both begin with an ID3v2 tag. It returns none for a file that
// cannot be opened, an unknown format, or a failed walk.
std::optional<QByteArray> audioDigest(const QString &path)
{
    Digest file(path);
    if (!file.open())
        return std::nullopt;
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QByteArray start = file.read(0, 12);
    bool walked = false;
    if (start.startsWith("RIFF"))
        walked = wavAudio(file);
    else if (start.startsWith("OggS"))
        walked = oggAudio(file);
    else if (start.mid(4, 4) == "ftyp")
        walked = mp4Audio(file);
    else if (suffix == QStringLiteral("flac"))
        walked = flacAudio(file);
    else if (suffix == QStringLiteral("mp3"))
        walked = mpegAudio(file);
    if (!walked)
        return std::nullopt;
    return file.result();
}

} // namespace zelto::taglib
