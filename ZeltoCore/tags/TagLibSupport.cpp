#include "tags/TagLibSupport.h"

#include "tags/CoverPicture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/privateframe.h>
#include <taglib/tbytevectorlist.h>
#include <taglib/textidentificationframe.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <limits>

namespace zelto::taglib {

namespace {

const QString ownPrefix = QStringLiteral("ZELTO_");

TagLib::ByteVector toByteVector(const QByteArray &data)
{
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

QByteArray fromByteVector(const TagLib::ByteVector &data)
{
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

std::optional<QByteArray> nonEmpty(const TagLib::ByteVector &data)
{
    if (data.isEmpty())
        return std::nullopt;
    return fromByteVector(data);
}

std::optional<QByteArray> firstApic(TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty())
        return std::nullopt;
    const auto *apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frames.front());
    if (!apic)
        return std::nullopt;
    return nonEmpty(apic->picture());
}

std::optional<QByteArray> firstXiphPicture(TagLib::Ogg::XiphComment *comment)
{
    if (!comment)
        return std::nullopt;
    const auto pictures = comment->pictureList();
    if (pictures.isEmpty())
        return std::nullopt;
    return nonEmpty(pictures.front()->data());
}

// APE items are named case-insensitively; TagLib keys its map upper-cased.
const TagLib::String apeFrontCoverKey = "COVER ART (FRONT)";

std::optional<QByteArray> apeFrontCover(TagLib::APE::Tag *tag)
{
    const auto &items = tag->itemListMap();
    const auto it = items.find(apeFrontCoverKey);
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary)
        return std::nullopt;
    // A file name, a NUL, then the picture.
    const TagLib::ByteVector value = it->second.binaryData();
    const int nul = value.find(TagLib::ByteVector(1, '\0'));
    if (nul < 0)
        return std::nullopt;
    return nonEmpty(value.mid(static_cast<unsigned int>(nul) + 1));
}

void replaceApeCovers(TagLib::APE::Tag *tag, const QByteArray &data, const QString &mimeType)
{
    TagLib::StringList covers;
    for (const auto &item : tag->itemListMap()) {
        if (item.first.upper().startsWith("COVER ART"))
            covers.append(item.first);
    }
    for (const auto &key : covers)
        tag->removeItem(key);
    const QByteArray name = mimeType == QStringLiteral("image/png") ? QByteArrayLiteral("cover.png")
                                                                    : QByteArrayLiteral("cover.jpg");
    TagLib::ByteVector value = toByteVector(name);
    value.append('\0');
    value.append(toByteVector(data));
    tag->setItem("Cover Art (Front)", TagLib::APE::Item("Cover Art (Front)", value, true));
}

TagLib::FLAC::Picture *frontCover(const QByteArray &data, const QString &mimeType)
{
    auto *picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(toTagLib(mimeType));
    picture->setDescription(TagLib::String());
    // Readers that lay out covers before decoding them use these.
    const CoverPicture::Geometry geometry = CoverPicture::geometry(data);
    picture->setWidth(geometry.width);
    picture->setHeight(geometry.height);
    picture->setColorDepth(geometry.colorDepth);
    picture->setNumColors(geometry.colorCount);
    picture->setData(toByteVector(data));
    return picture;
}

void replaceApic(TagLib::ID3v2::Tag *tag, const QByteArray &data, const QString &mimeType)
{
    tag->removeFrames("APIC");
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(toTagLib(mimeType));
    frame->setDescription(TagLib::String());
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(toByteVector(data));
    tag->addFrame(frame);
}

// JPEG or PNG as it is; anything else (WebP, TIFF, BMP) re-encoded as PNG,
// since few players show other kinds in MP4 items or FLAC and Ogg pictures.
std::optional<CoverPicture::Picture> shownPicture(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return CoverPicture::Picture{data, QStringLiteral("image/jpeg")};
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return CoverPicture::Picture{data, QStringLiteral("image/png")};
    QImage image;
    if (!image.loadFromData(data))
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return CoverPicture::Picture{png, QStringLiteral("image/png")};
}

} // namespace

// PropertyMap upper-cases ASCII letters only; freeform names follow it so a
// key is found the same way in every format.
QString asciiUpper(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

// The MusicBrainz identifiers TagLib writes as ID3v2 user texts, under the
// spelling the MusicBrainz tagging conventions give (Picard and mutagen match
// it exactly; TagLib reads any letter case).
QString userTextDescription(const QString &name)
{
    if (name == QStringLiteral("MUSICBRAINZ_ALBUMID"))
        return QStringLiteral("MusicBrainz Album Id");
    if (name == QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"))
        return QStringLiteral("MusicBrainz Release Group Id");
    return {};
}

QList<TagLib::ID3v2::UserTextIdentificationFrame *> userTextFrames(TagLib::ID3v2::Tag *tag,
                                                                    const QString &description)
{
    QList<TagLib::ID3v2::UserTextIdentificationFrame *> found;
    const TagLib::String wanted = toTagLib(description).upper();
    for (auto *frame : tag->frameList("TXXX")) {
        auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (text && text->description().upper() == wanted)
            found.append(text);
    }
    return found;
}

TagLib::String toTagLib(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return TagLib::String(TagLib::ByteVector(utf8.constData(), static_cast<unsigned int>(utf8.size())),
                          TagLib::String::UTF8);
}

QString fromTagLib(const TagLib::String &text)
{
    const TagLib::ByteVector utf8 = text.data(TagLib::String::UTF8);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QByteArray encodedPath(const QString &localPath)
{
    return QFile::encodeName(localPath);
}

bool isUsable(const TagLib::FileRef &file)
{
    if (file.isNull() || !file.tag())
        return false;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file.file()))
        return mpeg->firstFrameOffset() >= 0;
    return true;
}

TagLib::String freeformItemName(const QString &propertyName)
{
    return toTagLib(QStringLiteral("----:com.apple.iTunes:") + asciiUpper(propertyName));
}

Properties::Properties(TagLib::File *file)
{
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file))
        m_mp4 = mp4->tag();
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        m_id3v2 = mpeg->ID3v2Tag(true);
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        m_id3v2 = wav->ID3v2Tag();
    m_map = file->properties();
}

bool Properties::misspelled(const QString &name) const
{
    const QString description = userTextDescription(name);
    if (!m_id3v2 || description.isEmpty())
        return false;
    const auto frames = userTextFrames(m_id3v2, description);
    return std::any_of(frames.cbegin(), frames.cend(), [&description](const auto *frame) {
        return fromTagLib(frame->description()) != description;
    });
}

bool Properties::isFreeform(const QString &name) const
{
    return m_mp4 && name.startsWith(ownPrefix);
}

std::optional<QString> Properties::first(const QString &name) const
{
    TagLib::StringList values;
    if (isFreeform(name)) {
        const TagLib::String item = freeformItemName(name);
        if (!m_mp4->contains(item))
            return std::nullopt;
        values = m_mp4->item(item).toStringList();
    } else {
        const auto it = m_map.find(toTagLib(name));
        if (it == m_map.end())
            return std::nullopt;
        values = it->second;
    }
    if (values.isEmpty() || values.front().isEmpty())
        return std::nullopt;
    return fromTagLib(values.front());
}

TagKinds tagKinds(TagLib::File *file)
{
    TagKinds kinds;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        kinds.id3v1 = mpeg->hasID3v1Tag();
        kinds.ape = mpeg->hasAPETag();
        if (mpeg->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(mpeg->ID3v2Tag()->header()->majorVersion());
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        kinds.info = wav->hasInfoTag();
        if (wav->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(wav->ID3v2Tag()->header()->majorVersion());
    }
    return kinds;
}

namespace {

// Frames TagLib discards when it renders a 2.3 tag, though a 2.3 tag can
// carry them as other taggers leave them there.
bool droppedFromVersion3(const TagLib::ByteVector &id)
{
    static const char *const ids[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};
    return std::any_of(std::begin(ids), std::end(ids), [&id](const char *known) { return id == known; });
}

// Takes those frames out of the tag, with the raw frames given, and puts in
// their place a private frame of the same size, which TagLib does write; once
// saved, the placeholder is overwritten with the frames (keepFrames below).
struct KeptFrames
{
    TagLib::ByteVector frames;
    TagLib::ByteVector placeholder;
};

// TagLib keeps a frame's header to itself; its version decides how the
// frame renders.
struct FrameHeader : TagLib::ID3v2::Frame
{
    static void setVersion(TagLib::ID3v2::Frame *frame, unsigned int version)
    {
        (frame->*(&FrameHeader::header))()->setVersion(version);
    }
};

// A user text whose description is empty, as the file stores it. TagLib
// reads its text as the description and would write the two swapped.
struct RawUserText
{
    TagLib::ByteVector bytes;
    TagLib::StringList values;
};

quint32 storedSize(const TagLib::ByteVector &data, unsigned int at, bool syncSafe)
{
    const auto byte = [&](unsigned int i) { return quint32(uchar(data[at + i])); };
    if (syncSafe)
        return (byte(0) << 21) | (byte(1) << 14) | (byte(2) << 7) | byte(3);
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Where a WAV's ID3 chunk data starts, or -1.
long id3Chunk(TagLib::RIFF::WAV::File *wav)
{
    const long end = wav->length();
    for (long at = 12; at + 8 <= end;) {
        wav->seek(at);
        const TagLib::ByteVector chunk = wav->readBlock(8);
        if (chunk.size() != 8)
            break;
        if (chunk.startsWith("ID3 ") || chunk.startsWith("id3 "))
            return at + 8;
        const long size = static_cast<long>(chunk.toUInt(4U, false));
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The user texts without description of the ID3v2 tag at `offset`, in tags
// and frames stored plainly (no unsynchronisation, compression or encryption).
QList<RawUserText> rawUserTextsWithoutDescription(TagLib::File *file, long offset)
{
    QList<RawUserText> found;
    if (offset < 0)
        return found;
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || (header[3] != 3 && header[3] != 4)
        || (uchar(header[5]) & 0xC0) != 0)
        return found;
    const bool syncSafe = header[3] == 4;
    const TagLib::ByteVector tag = file->readBlock(storedSize(header, 6, true));
    for (unsigned int at = 0; at + 10 <= tag.size() && tag[at] != 0;) {
        const quint32 length = storedSize(tag, at + 4, syncSafe);
        if (at + 10 + length > tag.size())
            break;
        const TagLib::ByteVector data = tag.mid(at + 10, length);
        const int encoding = data.isEmpty() ? -1 : data[0];
        if (tag.mid(at, 4) == "TXXX" && tag[at + 9] == 0 && encoding >= 0 && encoding <= 3) {
            const bool wide = encoding == 1 || encoding == 2;
            const TagLib::ByteVector terminator(wide ? 2 : 1, '\0');
            TagLib::ByteVector rest = data.mid(1);
            // An empty description is its terminator alone (in UTF-16 after an optional BOM).
            if (encoding == 1 && (rest.startsWith("\xFF\xFE") || rest.startsWith("\xFE\xFF"))
                && rest.mid(2, 2) == terminator)
                rest = rest.mid(4);
            else if (rest.startsWith(terminator))
                rest = rest.mid(terminator.size());
            else
                rest.clear();
            TagLib::StringList values;
            for (const auto &piece : TagLib::ByteVectorList::split(rest, terminator, static_cast<int>(terminator.size()))) {
                if (!piece.isEmpty())
                    values.append(TagLib::String(piece, static_cast<TagLib::String::Type>(encoding)));
            }
            if (!values.isEmpty())
                found.append({tag.mid(at, 10 + length), values});
        }
        at += 10 + length;
    }
    return found;
}

KeptFrames holdFrames(TagLib::ID3v2::Tag *tag, int version, const QList<RawUserText> &userTexts)
{
    KeptFrames kept;
    TagLib::ID3v2::FrameList held;
    for (auto *frame : tag->frameList()) {
        if (version != 3 || !droppedFromVersion3(frame->frameID()))
            continue;
        FrameHeader::setVersion(frame, 3);
        const TagLib::ByteVector bytes = frame->render();
        if (bytes.size() > TagLib::ID3v2::Frame::headerSize(3))
            kept.frames.append(bytes);
        held.append(frame);
    }
    for (const RawUserText &text : userTexts) {
        for (auto *frame : tag->frameList("TXXX")) {
            auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
            if (!user || held.contains(frame))
                continue;
            // TagLib pads a frame read with one value with an empty text.
            TagLib::StringList values;
            for (const auto &value : user->fieldList()) {
                if (!value.isEmpty())
                    values.append(value);
            }
            if (values == text.values) {
                kept.frames.append(text.bytes);
                held.append(frame);
                break;
            }
        }
    }
    for (auto *frame : held)
        tag->removeFrame(frame);
    if (kept.frames.isEmpty())
        return kept;
    // Frame header (10 bytes), an empty owner and its terminator, then a
    // pattern that finds it again.
    TagLib::ByteVector marker;
    while (marker.size() < kept.frames.size() - 11)
        marker.append(TagLib::ByteVector::fromUInt(QRandomGenerator::global()->generate()));
    marker.resize(kept.frames.size() - 11);
    auto *placeholder = new TagLib::ID3v2::PrivateFrame;
    placeholder->setOwner(TagLib::String());
    placeholder->setData(marker);
    FrameHeader::setVersion(placeholder, version == 3 ? 3 : 4);
    kept.placeholder = placeholder->render();
    tag->addFrame(placeholder);
    return kept;
}

bool keepFrames(TagLib::File *file, const KeptFrames &kept)
{
    if (kept.frames.isEmpty())
        return true;
    const long at = file->find(kept.placeholder);
    if (at < 0)
        return false;
    file->seek(at);
    file->writeBlock(kept.frames);
    return true;
}

// Rewrites in place, in the ID3v1 tag at the end of the file, only the fields
// whose value differs from what the tag held; everything else keeps its bytes.
void patchId3v1(TagLib::MPEG::File *file, const TagLib::ID3v1::Tag &wanted)
{
    const long at = file->length() - 128;
    if (at < 0)
        return;
    file->seek(at);
    const TagLib::ByteVector block = file->readBlock(128);
    if (!block.startsWith("TAG"))
        return;
    const TagLib::ID3v1::Tag old(file, at);
    QByteArray patched(block.data(), 128);
    const auto text = [&patched](int offset, const TagLib::String &before, const TagLib::String &after) {
        if (before == after)
            return;
        // Only Latin-1 texts reach the tag (the writer keeps the old one otherwise).
        const QByteArray latin1 = fromTagLib(after).toLatin1().left(30);
        patched.replace(offset, 30, latin1 + QByteArray(30 - latin1.size(), '\0'));
    };
    text(3, old.title(), wanted.title());
    text(33, old.artist(), wanted.artist());
    text(63, old.album(), wanted.album());
    if (old.year() != wanted.year()) {
        const QByteArray year = wanted.year() == 0 ? QByteArray(4, '\0')
                                                  : QByteArray::number(wanted.year()).rightJustified(4, '0');
        patched.replace(93, 4, year);
    }
    if (old.track() != wanted.track()) {
        // ID3v1.1: the comment's last byte is a zero, then the track.
        patched[125] = '\0';
        patched[126] = static_cast<char>(wanted.track());
    }
    if (old.genreNumber() != wanted.genreNumber())
        patched[127] = static_cast<char>(wanted.genreNumber());
    if (patched == QByteArray(block.data(), 128))
        return;
    file->seek(at);
    file->writeBlock(toByteVector(patched));
}

} // namespace

bool save(TagLib::File *file, const TagKinds &kinds)
{
    // TagLib writes 2.3 and 2.4 only; a 2.2 tag becomes 2.4.
    const auto version = kinds.id3v2Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        const KeptFrames kept = holdFrames(mpeg->ID3v2Tag(true), kinds.id3v2Version,
                                           rawUserTextsWithoutDescription(mpeg, 0));
        int tags = TagLib::MPEG::File::ID3v2;
        if (kinds.ape)
            tags |= TagLib::MPEG::File::APE;
        // TagLib renders a whole ID3v1 tag from its fields (a year of 0,
        // a non-Latin-1 title as zeros): the old one is patched instead.
        std::optional<TagLib::ID3v1::Tag> id3v1;
        if (kinds.id3v1 && mpeg->ID3v1Tag()) {
            id3v1.emplace();
            TagLib::Tag::duplicate(mpeg->ID3v1Tag(), &*id3v1, true);
        }
        if (!mpeg->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate))
            return false;
        if (id3v1)
            patchId3v1(mpeg, *id3v1);
        return keepFrames(mpeg, kept);
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        const KeptFrames kept
            = holdFrames(wav->ID3v2Tag(), kinds.id3v2Version, rawUserTextsWithoutDescription(wav, id3Chunk(wav)));
        // The INFO list stays as it is: its texts are Latin-1 to most readers,
        // and the ID3 chunk carries the tags.
        return wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version) && keepFrames(wav, kept);
    }
    return file->save();
}

std::optional<QByteArray> firstPicture(TagLib::File *file)
{
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const auto pictures = flac->pictureList();
        if (!pictures.isEmpty())
            return nonEmpty(pictures.front()->data());
        if (flac->hasXiphComment())
            return firstXiphPicture(flac->xiphComment());
        return std::nullopt;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (mpeg->hasID3v2Tag()) {
            if (auto picture = firstApic(mpeg->ID3v2Tag()))
                return picture;
        }
        // Some taggers keep an MP3's cover only in its APE tag.
        return mpeg->hasAPETag() ? apeFrontCover(mpeg->APETag()) : std::nullopt;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return wav->hasID3v2Tag() ? firstApic(wav->ID3v2Tag()) : std::nullopt;
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        TagLib::MP4::Tag *tag = mp4->tag();
        if (!tag || !tag->contains("covr"))
            return std::nullopt;
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        if (covers.isEmpty())
            return std::nullopt;
        return nonEmpty(covers.front().data());
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file))
        return firstXiphPicture(dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag()));
    return std::nullopt;
}

std::optional<QByteArray> replacePictures(TagLib::File *file, const QByteArray &data, const QString &mimeType)
{
    // TagLib counts bytes in unsigned 32 bits.
    if (data.isEmpty() || static_cast<quint64>(data.size()) > std::numeric_limits<unsigned int>::max())
        return std::nullopt;

    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const auto shown = shownPicture(data);
        if (!shown)
            return std::nullopt;
        flac->removePictures();
        if (flac->hasXiphComment())
            flac->xiphComment()->removeAllPictures();
        flac->addPicture(frontCover(shown->data, shown->mimeType));
        return shown->data;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        replaceApic(mpeg->ID3v2Tag(true), data, mimeType);
        if (mpeg->hasAPETag())
            replaceApeCovers(mpeg->APETag(), data, mimeType);
        return data;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        replaceApic(wav->ID3v2Tag(), data, mimeType);
        return data;
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        const auto shown = shownPicture(data);
        if (!shown || !mp4->tag())
            return std::nullopt;
        const TagLib::MP4::CoverArt cover(shown->mimeType == QStringLiteral("image/png") ? TagLib::MP4::CoverArt::PNG
                                                                                         : TagLib::MP4::CoverArt::JPEG,
                                          toByteVector(shown->data));
        mp4->tag()->setItem("covr", TagLib::MP4::Item(TagLib::MP4::CoverArtList().append(cover)));
        return shown->data;
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
        const auto shown = shownPicture(data);
        if (!comment || !shown)
            return std::nullopt;
        comment->removeAllPictures();
        comment->addPicture(frontCover(shown->data, shown->mimeType));
        return shown->data;
    }
    return std::nullopt;
}

} // namespace zelto::taglib
