#include "tags/TagLibSupport.h"

#include "tags/CoverPicture.h"
#include "tags/Id3v2FrameWalk.h"
#include "tags/Id3v2Splice.h"
#include "tags/RelativeVolume.h"
#include "tags/RiffInfo.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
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
#include <functional>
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

// The picture the library shows among a list of pictures: the first front
// cover, else the first picture.
template <typename List, typename TypeOf>
auto shownOf(const List &pictures, TypeOf typeOf) -> std::optional<typename List::value_type>
{
    for (const auto &picture : pictures) {
        if (typeOf(picture) == 3)
            return picture;
    }
    if (pictures.isEmpty())
        return std::nullopt;
    return pictures.front();
}

QList<TagLib::ID3v2::AttachedPictureFrame *> apics(TagLib::ID3v2::Tag *tag)
{
    QList<TagLib::ID3v2::AttachedPictureFrame *> found;
    if (!tag)
        return found;
    for (auto *frame : tag->frameList("APIC")) {
        if (auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
            found.append(apic);
    }
    return found;
}

int apicType(const TagLib::ID3v2::AttachedPictureFrame *frame)
{
    return static_cast<int>(frame->type());
}

int flacType(const TagLib::FLAC::Picture *picture)
{
    return static_cast<int>(picture->type());
}

// A FLAC file's pictures: its PICTURE blocks, then any its Vorbis comment holds.
QList<TagLib::FLAC::Picture *> flacPictures(TagLib::FLAC::File *flac)
{
    QList<TagLib::FLAC::Picture *> pictures;
    for (auto *picture : flac->pictureList())
        pictures.append(picture);
    if (flac->hasXiphComment()) {
        for (auto *picture : flac->xiphComment()->pictureList())
            pictures.append(picture);
    }
    return pictures;
}

QList<TagLib::FLAC::Picture *> xiphPictures(TagLib::Ogg::XiphComment *comment)
{
    QList<TagLib::FLAC::Picture *> pictures;
    if (comment) {
        for (auto *picture : comment->pictureList())
            pictures.append(picture);
    }
    return pictures;
}

// APE items are named case-insensitively; TagLib keys its map upper-cased.
const TagLib::String apeFrontCoverKey = "COVER ART (FRONT)";

// The picture of an APE cover item: a file name, a NUL, then the picture.
std::optional<QByteArray> apeCoverPicture(const TagLib::APE::Item &item)
{
    if (item.type() != TagLib::APE::Item::Binary)
        return std::nullopt;
    const TagLib::ByteVector value = item.binaryData();
    const int nul = value.find(TagLib::ByteVector(1, '\0'));
    if (nul < 0)
        return std::nullopt;
    return nonEmpty(value.mid(static_cast<unsigned int>(nul) + 1));
}

std::optional<QByteArray> apeFrontCover(TagLib::APE::Tag *tag)
{
    const auto &items = tag->itemListMap();
    const auto it = items.find(apeFrontCoverKey);
    if (it == items.end())
        return std::nullopt;
    return apeCoverPicture(it->second);
}

// Replaces the APE front cover where the tag has one, or with `add` puts
// one in; its other covers stay.
void replaceApeFrontCover(TagLib::APE::Tag *tag, const QByteArray &data, const QString &mimeType, bool add)
{
    const auto &items = tag->itemListMap();
    const auto it = items.find(apeFrontCoverKey);
    const bool held = it != items.end() && it->second.type() == TagLib::APE::Item::Binary;
    if (!held && !add)
        return;
    const QByteArray name = mimeType == QStringLiteral("image/png") ? QByteArrayLiteral("cover.png")
                                                                    : QByteArrayLiteral("cover.jpg");
    TagLib::ByteVector value = toByteVector(name);
    value.append('\0');
    value.append(toByteVector(data));
    TagLib::APE::Item item;
    if (held) {
        item = it->second;  // keeps the key as the file spells it
    } else {
        item.setKey("Cover Art (Front)");
        item.setType(TagLib::APE::Item::Binary);
    }
    item.setBinaryData(value);
    tag->setItem(item.key(), item);
}

// Makes the picture the front cover with the given bytes.
void setFrontCover(TagLib::FLAC::Picture *picture, const QByteArray &data, const QString &mimeType)
{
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
}

// Replaces the front cover among the tag's pictures, or when it has none and
// `orFirst`, its first picture; else adds one. Other pictures keep their place.
void replaceApic(TagLib::ID3v2::Tag *tag, const QByteArray &data, const QString &mimeType, bool orFirst)
{
    const auto all = apics(tag);
    TagLib::ID3v2::AttachedPictureFrame *frame = nullptr;
    for (auto *apic : all) {
        if (apicType(apic) == 3) {
            frame = apic;
            break;
        }
    }
    if (!frame && orFirst && !all.isEmpty())
        frame = all.front();
    if (!frame) {
        frame = new TagLib::ID3v2::AttachedPictureFrame;
        tag->addFrame(frame);
    }
    frame->setMimeType(toTagLib(mimeType));
    frame->setDescription(TagLib::String());
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(toByteVector(data));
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

TagLib::StringList freeformAliases(TagLib::MP4::Tag *tag, const QString &propertyName)
{
    TagLib::StringList found;
    const TagLib::String wanted = freeformItemName(propertyName).upper();
    for (const auto &[name, item] : tag->itemMap()) {
        if (name.upper() == wanted)
            found.append(name);
    }
    return found;
}

QString fieldText(TagLib::File *file, TextField field)
{
    TagLib::Tag *tag = file->tag();
    QString single;
    const char *id3v2 = "";
    const char *xiph = "";
    const char *mp4 = "";
    const char *ape = "";
    switch (field) {
    case TextField::title: single = fromTagLib(tag->title()); id3v2 = "TIT2"; xiph = "TITLE"; mp4 = "\251nam"; ape = "TITLE"; break;
    case TextField::artist: single = fromTagLib(tag->artist()); id3v2 = "TPE1"; xiph = "ARTIST"; mp4 = "\251ART"; ape = "ARTIST"; break;
    case TextField::album: single = fromTagLib(tag->album()); id3v2 = "TALB"; xiph = "ALBUM"; mp4 = "\251alb"; ape = "ALBUM"; break;
    case TextField::genre: single = fromTagLib(tag->genre()); id3v2 = "TCON"; xiph = "GENRE"; mp4 = "\251gen"; ape = "GENRE"; break;
    case TextField::albumArtist: return {};
    }
    TagLib::StringList values;
    TagLib::ID3v2::Tag *id3 = nullptr;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (mpeg->hasID3v2Tag() && !mpeg->ID3v2Tag()->frameList(id3v2).isEmpty()) {
            id3 = mpeg->ID3v2Tag();
        } else if (mpeg->hasAPETag()) {
            const auto &items = mpeg->APETag()->itemListMap();
            const auto it = items.find(ape);
            if (it != items.end() && it->second.type() == TagLib::APE::Item::Text)
                values = it->second.values();
        }
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        id3 = wav->ID3v2Tag();
    } else if (auto *mp4File = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (mp4File->tag() && mp4File->tag()->contains(mp4))
            values = mp4File->tag()->item(mp4).toStringList();
    } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (flac->hasXiphComment())
            values = flac->xiphComment()->fieldListMap()[xiph];
    } else if (auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(tag)) {
        values = comment->fieldListMap()[xiph];
    }
    if (id3) {
        const auto frames = id3->frameList(id3v2);
        if (const auto *text = frames.isEmpty() ? nullptr
                                                : dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frames.front()))
            values = text->fieldList();
    }
    QStringList texts;
    for (const auto &value : values) {
        QString text = fromTagLib(value);
        // ID3v2 genres may be ID3v1 genre numbers.
        if (id3 && field == TextField::genre) {
            bool number = false;
            const int genre = text.toInt(&number);
            if (number && genre >= 0 && genre <= 255)
                text = fromTagLib(TagLib::ID3v1::genre(genre));
        }
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    return texts.size() > 1 ? texts.join(valueSeparator) : single;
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
    } else if (const auto it = m_map.find(toTagLib(name)); it != m_map.end()) {
        values = it->second;
    } else if (const auto aliases = m_mp4 ? freeformAliases(m_mp4, name) : TagLib::StringList(); !aliases.isEmpty()) {
        values = m_mp4->item(aliases.front()).toStringList();
    } else {
        return std::nullopt;
    }
    if (values.isEmpty() || values.front().isEmpty())
        return std::nullopt;
    return fromTagLib(values.front());
}

std::optional<QString> Properties::joined(const QString &name) const
{
    if (isFreeform(name))
        return first(name);
    const auto it = m_map.find(toTagLib(name));
    if (it == m_map.end())
        return std::nullopt;
    QStringList texts;
    for (const auto &value : it->second) {
        const QString text = fromTagLib(value);
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(valueSeparator);
}

TagKinds tagKinds(TagLib::File *file)
{
    TagKinds kinds;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        kinds.id3v1 = mpeg->hasID3v1Tag();
        kinds.ape = mpeg->hasAPETag();
        kinds.id3v2 = mpeg->hasID3v2Tag() || !kinds.ape;
        if (mpeg->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(mpeg->ID3v2Tag()->header()->majorVersion());
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        kinds.info = wav->hasInfoTag();
        if (wav->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(wav->ID3v2Tag()->header()->majorVersion());
        kinds.id3ChunkId = riff::id3ChunkId(wav);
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

// The text of an ID3v2 text frame's content (its encoding byte, then text).
QStringList frameTexts(const TagLib::ByteVector &data)
{
    QStringList texts;
    const int encoding = data.isEmpty() ? -1 : data[0];
    if (encoding < 0 || encoding > 3)
        return texts;
    const bool wide = encoding == 1 || encoding == 2;
    const TagLib::ByteVector terminator(wide ? 2 : 1, '\0');
    for (const auto &piece : TagLib::ByteVectorList::split(data.mid(1), terminator, static_cast<int>(terminator.size())))
        texts.append(fromTagLib(TagLib::String(piece, static_cast<TagLib::String::Type>(encoding))));
    return texts;
}

// The user texts without description of the ID3v2 tag at `offset`, as a tag
// without unsynchronisation stores them.
QList<RawUserText> rawUserTextsWithoutDescription(TagLib::File *file, long offset)
{
    QList<RawUserText> found;
    const RawTag tag = rawTag(file, offset);
    if (tag.version < 3)
        return found;
    for (const RawFrame &frame : tag.frames) {
        const TagLib::ByteVector &data = frame.data;
        const int encoding = data.isEmpty() ? -1 : data[0];
        if (frame.id != "TXXX" || encoding < 0 || encoding > 3)
            continue;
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
            found.append({frame.bytes, values});
    }
    return found;
}

// TagLib drops an ID3v2.2 tag's day, month and time (TDA, TIM) when it reads
// it: they go back into the date, as "yyyy-MM-ddTHH:mm", while the date still
// holds the tag's year alone.
void keepVersion2Date(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset)
{
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 2)
        return;
    QString year, dayMonth, time;
    for (const RawFrame &frame : raw.frames) {
        const QStringList texts = frameTexts(frame.data);
        const QString text = texts.isEmpty() ? QString() : texts.front().trimmed();
        if (frame.id == "TYE")
            year = text;
        else if (frame.id == "TDA")
            dayMonth = text;
        else if (frame.id == "TIM")
            time = text;
    }
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{4}\\z"));
    if (!digits.match(year).hasMatch() || !digits.match(dayMonth).hasMatch())
        return;
    const auto frames = tag->frameList("TDRC");
    auto *date = frames.isEmpty() ? nullptr : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front());
    if (!date || fromTagLib(date->toString()) != year)
        return;
    QString full = year + QLatin1Char('-') + dayMonth.mid(2, 2) + QLatin1Char('-') + dayMonth.left(2);
    if (digits.match(time).hasMatch())
        full += QLatin1Char('T') + time.left(2) + QLatin1Char(':') + time.mid(2, 2);
    date->setText(toTagLib(full));
}

// TagLib drops an ID3v2.2 tag's volume adjustment (RVA) when it reads it: it
// goes back in as the frame 2.4 has for it, unless the tag has one already.
void keepVersion2Volume(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset)
{
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 2 || !tag->frameList("RVA2").isEmpty())
        return;
    for (const RawFrame &frame : raw.frames) {
        if (frame.id != "RVA")
            continue;
        // One per tag, as in 2.4 (one per identification).
        if (auto *volume = relativeVolumeFromVersion2(frame.data))
            tag->addFrame(volume);
        return;
    }
}

// Frames TagLib discards when it reads a 2.3 tag (volume adjustment,
// equalisation, recording dates, audio size), as the file stores them.
QList<TagLib::ByteVector> discardedFromVersion3(TagLib::File *file, long offset)
{
    QList<TagLib::ByteVector> found;
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 3)
        return found;
    for (const RawFrame &frame : raw.frames) {
        if (frame.id == "RVAD" || frame.id == "EQUA" || frame.id == "TRDA" || frame.id == "TSIZ")
            found.append(frame.bytes);
    }
    return found;
}

KeptFrames holdFrames(TagLib::ID3v2::Tag *tag, int version, const QList<RawUserText> &userTexts,
                      const QList<TagLib::ByteVector> &discarded)
{
    KeptFrames kept;
    // A 2.3 tag written back as 2.3 keeps them.
    if (version == 3) {
        for (const auto &bytes : discarded)
            kept.frames.append(bytes);
    }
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

namespace {

// Where the file's ID3v2 tag would start; -1 for formats without one.
long id3v2Offset(TagLib::File *file)
{
    if (dynamic_cast<TagLib::MPEG::File *>(file))
        return 0;
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return riff::id3ChunkData(wav);
    return -1;
}

} // namespace

bool id3v2FramesReadWhole(TagLib::File *file)
{
    return readsEveryFrame(file, id3v2Offset(file));
}

bool id3v2ReadWhole(TagLib::File *file)
{
    const long offset = id3v2Offset(file);
    if (offset < 0)
        return true;
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != 3 || (uchar(header[5]) & 0x40) == 0)
        return true;
    TagLib::ByteVector tag = file->readBlock(storedSize(header, 6, true));
    if (uchar(header[5]) & 0x80)
        tag = resynchronised(tag);
    if (tag.size() < 4)
        return true;
    // The 2.3 text counts the extended header's size (6 or 10) without its
    // own four bytes; TagLib counts them, lands inside the header and reads
    // no frames, and a save would write the tag without them.
    const quint32 size = storedSize(tag, 0, false);
    const bool specForm = (size == 6 || size == 10) && looksLikeFrameId(tag, 4 + size);
    return !specForm || looksLikeFrameId(tag, storedSize(tag, 0, true));
}

bool save(TagLib::File *file, const TagKinds &kinds, const QSet<QString> *touched)
{
    // TagLib writes 2.3 and 2.4 only; a 2.2 tag becomes 2.4.
    const auto version = kinds.id3v2Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        const RawTag stored = touched ? rawTag(mpeg, 0) : RawTag{};
        keepVersion2Date(mpeg->ID3v2Tag(true), mpeg, 0);
        keepVersion2Volume(mpeg->ID3v2Tag(true), mpeg, 0);
        const KeptFrames kept = holdFrames(mpeg->ID3v2Tag(true), kinds.id3v2Version,
                                           rawUserTextsWithoutDescription(mpeg, 0), discardedFromVersion3(mpeg, 0));
        int tags = kinds.id3v2 ? TagLib::MPEG::File::ID3v2 : 0;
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
        if (!keepFrames(mpeg, kept))
            return false;
        return !touched || !kinds.id3v2
            || keepUntouchedFrames(mpeg, 0, stored, *touched, true) != Splice::failed;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        const long id3 = riff::id3ChunkData(wav);
        const RawTag stored = touched ? rawTag(wav, id3) : RawTag{};
        keepVersion2Date(wav->ID3v2Tag(), wav, id3);
        keepVersion2Volume(wav->ID3v2Tag(), wav, id3);
        const KeptFrames kept = holdFrames(wav->ID3v2Tag(), kinds.id3v2Version, rawUserTextsWithoutDescription(wav, id3),
                                           discardedFromVersion3(wav, id3));
        // The INFO items the edit changed (in TagLib's copy, which it is not
        // let to write: it would rebuild the whole list).
        QMap<QByteArray, QString> info;
        if (kinds.info) {
            const QByteArray stored = riff::infoListData(wav);
            const TagLib::RIFF::Info::Tag onDisk(TagLib::ByteVector(stored.constData(), static_cast<unsigned int>(stored.size())));
            for (const char *id : {riff::title, riff::artist, riff::album, riff::genre, riff::date, riff::track, riff::part}) {
                const TagLib::String now = wav->InfoTag()->fieldText(id);
                if (now != onDisk.fieldText(id))
                    info.insert(id, fromTagLib(now));
            }
        }
        if (!wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version) || !keepFrames(wav, kept))
            return false;
        // The chunk cannot grow here: a tag without room keeps TagLib's frames.
        if (touched && keepUntouchedFrames(wav, riff::id3ChunkData(wav), stored, *touched, false) == Splice::failed)
            return false;
        // TagLib names the chunk "ID3 "; lower case is the common form.
        const QByteArray id = kinds.id3ChunkId.isEmpty() ? QByteArrayLiteral("id3 ") : kinds.id3ChunkId;
        if (!riff::setId3ChunkId(wav, id) || (!info.isEmpty() && !riff::updateInfo(wav, info)))
            return false;
        // Proved like the rest of the copy: the chunk and the items read back
        // as written (a list that cannot be walked was left alone).
        const QMap<QByteArray, QString> written = riff::infoTexts(wav);
        const bool infoHolds = written.isEmpty()
            || std::all_of(info.keyValueBegin(), info.keyValueEnd(),
                           [&written](const auto &item) { return written.value(item.first) == item.second; });
        const QByteArray chunk = riff::id3ChunkId(wav);
        return infoHolds && (chunk == id || chunk.isEmpty());
    }
    return file->save();
}

std::optional<QByteArray> shownPicture(TagLib::File *file)
{
    const auto data = [](const auto &picture) -> std::optional<QByteArray> {
        if (!picture)
            return std::nullopt;
        return nonEmpty((*picture)->data());
    };
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return data(shownOf(flacPictures(flac), flacType));
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // A front cover in either tag comes first (some taggers keep an MP3's
        // cover only in its APE tag), then any other ID3v2 picture.
        const auto pictures = apics(mpeg->ID3v2Tag());
        const auto shown = shownOf(pictures, apicType);
        if (shown && apicType(*shown) == 3)
            return nonEmpty((*shown)->picture());
        if (mpeg->hasAPETag()) {
            if (auto cover = apeFrontCover(mpeg->APETag()))
                return cover;
        }
        return shown ? nonEmpty((*shown)->picture()) : std::nullopt;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        const auto shown = shownOf(apics(wav->ID3v2Tag()), apicType);
        return shown ? nonEmpty((*shown)->picture()) : std::nullopt;
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        // MP4 covers have no type: players show the first.
        TagLib::MP4::Tag *tag = mp4->tag();
        if (!tag || !tag->contains("covr"))
            return std::nullopt;
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        if (covers.isEmpty())
            return std::nullopt;
        return nonEmpty(covers.front().data());
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file))
        return data(shownOf(xiphPictures(dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())), flacType));
    return std::nullopt;
}

QList<QByteArray> allPictures(TagLib::File *file)
{
    QList<QByteArray> pictures;
    const auto add = [&pictures](const TagLib::ByteVector &data) { pictures.append(fromByteVector(data)); };
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        for (const auto *picture : flacPictures(flac))
            add(picture->data());
    } else if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        for (const auto *apic : apics(mpeg->ID3v2Tag()))
            add(apic->picture());
        if (mpeg->hasAPETag()) {
            for (const auto &item : mpeg->APETag()->itemListMap()) {
                if (item.first.startsWith("COVER ART"))
                    pictures.append(apeCoverPicture(item.second).value_or(QByteArray()));
            }
        }
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        for (const auto *apic : apics(wav->ID3v2Tag()))
            add(apic->picture());
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (mp4->tag() && mp4->tag()->contains("covr")) {
            for (const auto &cover : mp4->tag()->item("covr").toCoverArtList())
                add(cover.data());
        }
    } else if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        for (const auto *picture : xiphPictures(dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())))
            add(picture->data());
    }
    return pictures;
}

std::optional<QByteArray> replaceFrontCover(TagLib::File *file, const QByteArray &data, const QString &mimeType)
{
    // TagLib counts bytes in unsigned 32 bits.
    if (data.isEmpty() || static_cast<quint64>(data.size()) > std::numeric_limits<unsigned int>::max())
        return std::nullopt;

    // The front cover, else the picture shown in its place, takes the new
    // picture where it stands; a file without pictures gets a new one.
    const auto replaceAmong = [](const QList<TagLib::FLAC::Picture *> &pictures,
                                 const std::function<void(TagLib::FLAC::Picture *)> &add,
                                 const CoverPicture::Picture &shown) {
        if (const auto target = shownOf(pictures, flacType)) {
            setFrontCover(*target, shown.data, shown.mimeType);
        } else {
            auto *picture = new TagLib::FLAC::Picture;
            setFrontCover(picture, shown.data, shown.mimeType);
            add(picture);
        }
    };
    const CoverPicture::Picture shown{data, mimeType};
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        replaceAmong(flacPictures(flac), [flac](TagLib::FLAC::Picture *p) { flac->addPicture(p); }, shown);
        return data;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // Where the APE tag holds the front cover shown, the ID3v2 tag's
        // other pictures are not it.
        // A file whose only tag is APE keeps its cover there (it gains no
        // ID3v2 tag when saved).
        if (!mpeg->hasID3v2Tag() && mpeg->hasAPETag()) {
            replaceApeFrontCover(mpeg->APETag(), data, mimeType, true);
            return data;
        }
        const bool apeFront = mpeg->hasAPETag() && apeFrontCover(mpeg->APETag());
        replaceApic(mpeg->ID3v2Tag(true), data, mimeType, !apeFront);
        if (mpeg->hasAPETag())
            replaceApeFrontCover(mpeg->APETag(), data, mimeType, false);
        return data;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        replaceApic(wav->ID3v2Tag(), data, mimeType, true);
        return data;
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        // MP4 names a cover's type; only JPEG and PNG are shown everywhere.
        const bool png = mimeType == QStringLiteral("image/png");
        if (!mp4->tag() || (!png && mimeType != QStringLiteral("image/jpeg")))
            return std::nullopt;
        const TagLib::MP4::CoverArt cover(png ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
                                          toByteVector(data));
        TagLib::MP4::CoverArtList covers;
        if (mp4->tag()->contains("covr"))
            covers = mp4->tag()->item("covr").toCoverArtList();
        if (covers.isEmpty())
            covers.append(cover);
        else
            covers[0] = cover;
        mp4->tag()->setItem("covr", TagLib::MP4::Item(covers));
        return data;
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
        if (!comment)
            return std::nullopt;
        replaceAmong(xiphPictures(comment), [comment](TagLib::FLAC::Picture *p) { comment->addPicture(p); }, shown);
        return data;
    }
    return std::nullopt;
}

} // namespace zelto::taglib
