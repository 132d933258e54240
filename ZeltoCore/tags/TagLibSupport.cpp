#include "tags/TagLibSupport.h"

#include "tags/RiffInfo.h"

#include <QFile>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace zelto::taglib {

namespace {

const QString ownPrefix = QStringLiteral("ZELTO_");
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

const QStringList &propertyAliases(const QString &name)
{
    static const QStringList none;
    static const QStringList albumArtist = {QStringLiteral("ALBUM ARTIST"), QStringLiteral("ALBUM_ARTIST")};
    return name == QStringLiteral("ALBUMARTIST") ? albumArtist : none;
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

TagLib::ByteVector toByteVector(const QByteArray &data)
{
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

QByteArray fromByteVector(const TagLib::ByteVector &data)
{
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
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
    } else {
        // Looked up with find: TagLib's map adds an empty field on a look-up by [].
        auto *flac = dynamic_cast<TagLib::FLAC::File *>(file);
        auto *comment = flac ? (flac->hasXiphComment() ? flac->xiphComment() : nullptr)
                             : dynamic_cast<TagLib::Ogg::XiphComment *>(tag);
        if (comment) {
            const auto &fields = comment->fieldListMap();
            if (const auto it = fields.find(xiph); it != fields.end())
                values = it->second;
        }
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

TagLib::PropertyMap::ConstIterator Properties::find(const QString &name) const
{
    auto it = m_map.find(toTagLib(name));
    for (const QString &alias : propertyAliases(name)) {
        if (it != m_map.end())
            break;
        it = m_map.find(toTagLib(alias));
    }
    return it;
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
    } else if (const auto it = find(name); it != m_map.end()) {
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
    const auto it = find(name);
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

} // namespace zelto::taglib
