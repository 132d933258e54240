#include "tags/TagFieldWriter.h"

#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/infotag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>

namespace zelto::taglib {

namespace {

const TagLib::String musicBrainzOwner = "http://musicbrainz.org";

// "4" after "3/12" is "4/12": a total stays until someone changes it.
QString keepingTotal(unsigned int number, const QString &before)
{
    const qsizetype slash = before.indexOf(u'/');
    return QString::number(number) + (slash >= 0 ? before.mid(slash) : QString());
}

bool latin1Holds(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Where each text field lives: ID3v2 frame, Vorbis comment, MP4 item.
struct FieldNames
{
    const char *id3v2;
    const char *xiph;
    const char *mp4;
};

FieldNames namesOf(TextField field)
{
    switch (field) {
    case TextField::title: return {"TIT2", "TITLE", "\251nam"};
    case TextField::artist: return {"TPE1", "ARTIST", "\251ART"};
    case TextField::album: return {"TALB", "ALBUM", "\251alb"};
    case TextField::genre: return {"TCON", "GENRE", "\251gen"};
    case TextField::albumArtist: return {"TPE2", "ALBUMARTIST", "aART"};
    }
    return {"", "", ""};
}

// MP4 names of the properties we write that TagLib knows by another name.
TagLib::String mp4ItemName(const QString &name)
{
    if (name == QStringLiteral("BPM"))
        return "tmpo";
    if (name == QStringLiteral("MUSICBRAINZ_TRACKID"))
        return "----:com.apple.iTunes:MusicBrainz Track Id";
    if (name == QStringLiteral("MUSICBRAINZ_ALBUMID"))
        return "----:com.apple.iTunes:MusicBrainz Album Id";
    if (name == QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"))
        return "----:com.apple.iTunes:MusicBrainz Release Group Id";
    return freeformItemName(name);
}

// The user texts TagLib reads as the property `name`, whatever their
// spelling ("MUSICBRAINZ_ALBUMID", "albumartist", "bpm" as other taggers
// write them): left beside a new value, they would read back instead of it.
QList<TagLib::ID3v2::UserTextIdentificationFrame *> userTextAliases(TagLib::ID3v2::Tag *tag, const QString &name)
{
    QList<TagLib::ID3v2::UserTextIdentificationFrame *> found;
    QList<TagLib::String> keys = {toTagLib(name)};
    for (const QString &alias : propertyAliases(name))
        keys.append(toTagLib(alias));
    for (auto *frame : tag->frameList("TXXX")) {
        auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (!text)
            continue;
        const TagLib::PropertyMap properties = text->asProperties();
        if (std::any_of(keys.cbegin(), keys.cend(), [&properties](const auto &key) { return properties.contains(key); }))
            found.append(text);
    }
    return found;
}

void removeUserTextAliases(TagLib::ID3v2::Tag *tag, const QString &name)
{
    for (auto *frame : userTextAliases(tag, name))
        tag->removeFrame(frame);
}

QString id3v2Text(TagLib::ID3v2::Tag *tag, const char *id)
{
    const auto frames = tag->frameList(id);
    return frames.isEmpty() ? QString() : fromTagLib(frames.front()->toString());
}

// The first frame keeps its place and encoding (widened by TagLib when the
// text needs it); a new frame is UTF-8, which a 2.3 tag renders as UTF-16.
void setId3v2Text(TagLib::ID3v2::Tag *tag, const char *id, const QString &value)
{
    const auto frames = tag->frameList(id);
    auto *first = frames.isEmpty() ? nullptr : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front());
    if (value.isEmpty() || !first) {
        tag->removeFrames(id);
        first = nullptr;
    }
    if (value.isEmpty())
        return;
    if (!first) {
        first = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
        tag->addFrame(first);
    } else {
        // A copy: removing a frame changes the tag's own list.
        const TagLib::ID3v2::FrameList all = tag->frameList(id);
        for (auto *extra : all) {
            if (extra != first)
                tag->removeFrame(extra);
        }
    }
    first->setText(toTagLib(value));
}

void setId3v2Number(TagLib::ID3v2::Tag *tag, const char *id, unsigned int number)
{
    setId3v2Text(tag, id, number == 0 ? QString() : keepingTotal(number, id3v2Text(tag, id)));
}

void setId3v2Property(TagLib::ID3v2::Tag *tag, const QString &name, const std::optional<QString> &value)
{
    if (name == QStringLiteral("BPM")) {
        removeUserTextAliases(tag, name);
        setId3v2Text(tag, "TBPM", value.value_or(QString()));
        return;
    }
    if (name == QStringLiteral("MUSICBRAINZ_TRACKID")) {
        removeUserTextAliases(tag, name);
        const TagLib::ID3v2::FrameList identifiers = tag->frameList("UFID");
        for (auto *frame : identifiers) {
            auto *ufid = dynamic_cast<TagLib::ID3v2::UniqueFileIdentifierFrame *>(frame);
            if (ufid && ufid->owner() == musicBrainzOwner)
                tag->removeFrame(ufid);
        }
        if (value) {
            const QByteArray id = value->toUtf8();
            tag->addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame(
                musicBrainzOwner, TagLib::ByteVector(id.constData(), static_cast<unsigned int>(id.size()))));
        }
        return;
    }
    // A user text: MusicBrainz identifiers under the spelling Picard writes,
    // our own keys under their name (read back upper-cased, as TagLib does).
    QString description = userTextDescription(name);
    if (description.isEmpty())
        description = asciiUpper(name);
    removeUserTextAliases(tag, name);
    for (auto *frame : userTextFrames(tag, description))
        tag->removeFrame(frame);
    if (!value)
        return;
    auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(toTagLib(description));
    frame->setText(toTagLib(*value));
    tag->addFrame(frame);
}

QString xiphText(TagLib::Ogg::XiphComment *comment, const char *field)
{
    const auto &fields = comment->fieldListMap();
    const auto it = fields.find(field);
    return it == fields.end() || it->second.isEmpty() ? QString() : fromTagLib(it->second.front());
}

void setXiph(TagLib::Ogg::XiphComment *comment, const TagLib::String &field, const QString &value)
{
    if (value.isEmpty())
        comment->removeFields(field);
    else
        comment->addField(field, toTagLib(value), true);
}

// What TagLib reads as the number when the first field is missing.
void setXiphNumber(TagLib::Ogg::XiphComment *comment, const char *field, const char *fallback, unsigned int number)
{
    const QString before = xiphText(comment, field);
    comment->removeFields(fallback);
    setXiph(comment, field, number == 0 ? QString() : keepingTotal(number, before));
}

void setMp4Pair(TagLib::MP4::Tag *tag, const char *item, std::optional<unsigned int> number)
{
    const int total = tag->contains(item) ? tag->item(item).toIntPair().second : 0;
    if (!number)
        tag->removeItem(item);
    else
        tag->setItem(item, TagLib::MP4::Item(static_cast<int>(*number), total));
}

// The APE copy other taggers keep beside an MP3's ID3v2 tag: each item that
// mirrors a field follows it (an empty text removes it); items the copy does
// not have are not added, unless `add` (an MP3 whose only tag is APE): then
// the first spelling is. Names are matched ignoring case.
void setApe(TagLib::APE::Tag *tag, std::initializer_list<const char *> keys, const QString &value, bool add = false)
{
    TagLib::StringList found;
    for (const auto &[key, item] : tag->itemListMap()) {
        for (const char *name : keys) {
            if (key == TagLib::String(name).upper() && item.type() == TagLib::APE::Item::Text)
                found.append(key);
        }
    }
    if (found.isEmpty() && add && !value.isEmpty()) {
        const TagLib::String key = *keys.begin();
        tag->setItem(key, TagLib::APE::Item(key, toTagLib(value)));
        return;
    }
    for (const auto &key : found) {
        if (value.isEmpty()) {
            tag->removeItem(key);
            continue;
        }
        TagLib::APE::Item item = tag->itemListMap()[key];  // keeps the key as the file spells it
        item.setValue(toTagLib(value));
        tag->setItem(item.key(), item);
    }
}

QString apeText(TagLib::APE::Tag *tag, const char *key)
{
    const auto &items = tag->itemListMap();
    const auto it = items.find(TagLib::String(key).upper());
    return it == items.end() ? QString() : fromTagLib(it->second.toString());
}

// A number with the total the APE item holds, for each spelling it has.
void setApeNumber(TagLib::APE::Tag *tag, std::initializer_list<const char *> keys, std::optional<unsigned int> number,
                  bool add)
{
    bool held = false;
    for (const char *key : keys) {
        held = held || !apeText(tag, key).isEmpty();
        setApe(tag, {key}, number ? keepingTotal(*number, apeText(tag, key)) : QString());
    }
    if (!held && add && number)
        setApe(tag, {*keys.begin()}, QString::number(*number), true);
}

} // namespace

FieldWriter::FieldWriter(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // A file whose only tag is APE stays so: an added ID3v2 tag would
        // be read instead of it, without the fields it does not hold.
        m_apeOnly = !mpeg->hasID3v2Tag() && mpeg->hasAPETag();
        m_id3v2 = m_apeOnly ? nullptr : mpeg->ID3v2Tag(true);
        m_id3v1 = mpeg->hasID3v1Tag() ? mpeg->ID3v1Tag() : nullptr;
        m_ape = mpeg->hasAPETag() ? mpeg->APETag() : nullptr;
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        m_id3v2 = wav->ID3v2Tag();
        m_info = wav->hasInfoTag() ? wav->InfoTag() : nullptr;
    } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        m_xiph = flac->xiphComment(true);
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        m_mp4 = mp4->tag();
    } else if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        m_xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
    }
}

void FieldWriter::setText(TextField field, const QString &value)
{
    const TagLib::String text = toTagLib(value);
    const FieldNames names = namesOf(field);
    if (m_id3v2) {
        if (field == TextField::albumArtist)
            removeUserTextAliases(m_id3v2, QStringLiteral("ALBUMARTIST"));
        setId3v2Text(m_id3v2, names.id3v2, value);
    }
    if (m_xiph) {
        if (field == TextField::albumArtist) {
            for (const QString &alias : propertyAliases(QStringLiteral("ALBUMARTIST")))
                m_xiph->removeFields(toTagLib(alias));
        }
        setXiph(m_xiph, names.xiph, value);
    }
    if (m_mp4) {
        if (value.isEmpty())
            m_mp4->removeItem(names.mp4);
        else
            m_mp4->setItem(names.mp4, TagLib::MP4::Item(TagLib::StringList(text)));
    }
    if (m_ape) {
        switch (field) {
        case TextField::title: setApe(m_ape, {"Title"}, value, m_apeOnly); break;
        case TextField::artist: setApe(m_ape, {"Artist"}, value, m_apeOnly); break;
        case TextField::album: setApe(m_ape, {"Album"}, value, m_apeOnly); break;
        case TextField::genre: setApe(m_ape, {"Genre"}, value, m_apeOnly); break;
        case TextField::albumArtist: setApe(m_ape, {"Album Artist", "AlbumArtist"}, value, m_apeOnly); break;
        }
    }
    // Players reading INFO first show the edit too.
    if (m_info) {
        switch (field) {
        case TextField::title: m_info->setFieldText(riff::title, text); break;
        case TextField::artist: m_info->setFieldText(riff::artist, text); break;
        case TextField::album: m_info->setFieldText(riff::album, text); break;
        case TextField::genre: m_info->setFieldText(riff::genre, text); break;
        case TextField::albumArtist: break;
        }
    }
    if (field == TextField::albumArtist)
        return;
    // An ID3v1 tag keeps what its Latin-1 cannot hold.
    if (m_id3v1 && latin1Holds(value)) {
        switch (field) {
        case TextField::title: m_id3v1->setTitle(text); break;
        case TextField::artist: m_id3v1->setArtist(text); break;
        case TextField::album: m_id3v1->setAlbum(text); break;
        case TextField::genre: m_id3v1->setGenre(text); break;
        case TextField::albumArtist: break;
        }
    }
}

void FieldWriter::setYear(unsigned int year)
{
    if (m_id3v2)
        setId3v2Text(m_id3v2, "TDRC", year == 0 ? QString() : QString::number(year));
    if (m_xiph) {
        m_xiph->removeFields("YEAR");
        setXiph(m_xiph, "DATE", year == 0 ? QString() : QString::number(year));
    }
    if (m_mp4)
        m_mp4->setYear(year);
    if (m_ape)
        setApe(m_ape, {"Year"}, year == 0 ? QString() : QString::number(year), m_apeOnly);
    if (m_info)
        m_info->setFieldText(riff::date, year == 0 ? TagLib::String() : toTagLib(QString::number(year)));
    if (m_id3v1 && year <= 9999)
        m_id3v1->setYear(year);
}

void FieldWriter::setTrack(unsigned int number)
{
    if (m_id3v2)
        setId3v2Number(m_id3v2, "TRCK", number);
    if (m_xiph)
        setXiphNumber(m_xiph, "TRACKNUMBER", "TRACKNUM", number);
    if (m_mp4)
        setMp4Pair(m_mp4, "trkn", number == 0 ? std::nullopt : std::optional(number));
    if (m_ape)
        setApeNumber(m_ape, {"Track"}, number == 0 ? std::nullopt : std::optional(number), m_apeOnly);
    if (m_info) {
        // ffmpeg keeps the track as IPRT; a list without either gets ITRK.
        // The total goes with the number, as ffmpeg reads it: the item's
        // own, else the one the ID3 chunk holds.
        const bool part = !m_info->fieldText(riff::part).isEmpty();
        const QString id3Track = m_id3v2 ? id3v2Text(m_id3v2, "TRCK") : QString();
        for (const char *id : {riff::track, riff::part}) {
            const QString before = fromTagLib(m_info->fieldText(id));
            const QString total = before.contains(u'/') ? before : id3Track;
            if (!before.isEmpty() || (id == riff::track && !part))
                m_info->setFieldText(id, number == 0 ? TagLib::String() : toTagLib(keepingTotal(number, total)));
        }
    }
    if (m_id3v1 && number <= 255)
        m_id3v1->setTrack(number);
}

void FieldWriter::setDisc(std::optional<qint64> number)
{
    const auto value = static_cast<unsigned int>(number.value_or(0));
    if (m_id3v2) {
        // Disc 0 is a number too, unlike track 0.
        setId3v2Text(m_id3v2, "TPOS", number ? keepingTotal(value, id3v2Text(m_id3v2, "TPOS")) : QString());
    }
    if (m_xiph) {
        const QString before = xiphText(m_xiph, "DISCNUMBER");
        setXiph(m_xiph, "DISCNUMBER", number ? keepingTotal(value, before) : QString());
    }
    if (m_mp4)
        setMp4Pair(m_mp4, "disk", number ? std::optional(value) : std::nullopt);
    if (m_ape)
        setApeNumber(m_ape, {"Disc", "DiscNumber"}, number ? std::optional(value) : std::nullopt, m_apeOnly);
}

void FieldWriter::setProperty(const QString &name, const std::optional<QString> &value)
{
    if (m_ape) {
        const QByteArray key = asciiUpper(name).toUtf8();
        setApe(m_ape, {key.constData()}, value.value_or(QString()), m_apeOnly);
    }
    if (m_id3v2)
        setId3v2Property(m_id3v2, name, value);
    if (m_xiph)
        setXiph(m_xiph, toTagLib(asciiUpper(name)), value.value_or(QString()));
    if (m_mp4) {
        const TagLib::String item = mp4ItemName(name);
        // Another spelling of the item would read back instead of the new one.
        for (const auto &alias : freeformAliases(m_mp4, name)) {
            if (alias != item)
                m_mp4->removeItem(alias);
        }
        if (!value)
            m_mp4->removeItem(item);
        else if (item == "tmpo")
            m_mp4->setItem(item, TagLib::MP4::Item(value->toInt()));
        else
            m_mp4->setItem(item, TagLib::MP4::Item(TagLib::StringList(toTagLib(*value))));
    }
}

} // namespace zelto::taglib
