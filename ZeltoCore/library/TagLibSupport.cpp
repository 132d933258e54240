/*
 * Bridges Qt and TagLib for the tag reader and writer: text crosses between QString and TagLib
 * strings through UTF-8, Properties edits a file's named properties, and the picture functions
 * read or replace embedded artwork by testing the file's concrete TagLib class with dynamic_cast.
 * Properties copies the file's property map when it is built; set and remove change only that
 * copy, except for MP4 freeform keys, which go straight to the MP4 tag. apply hands the copy back
 * to the file. Nothing here saves to disk, so callers must still save the file.
 */
#include "library/TagLibSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <limits>

namespace zelto::taglib {

namespace {

// Keys with this prefix (case-sensitive) are kept in MP4 freeform items rather than the property
// map.
const QString ownPrefix = QStringLiteral("ZELTO_");

TagLib::ByteVector toByteVector(const QByteArray &data)
{
    // The size is cut to unsigned int; replacePictures refuses larger picture data before any
    // reaches here.
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

QByteArray fromByteVector(const TagLib::ByteVector &data)
{
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// Empty bytes count as no picture, so callers get nullopt rather than an empty array.
std::optional<QByteArray> nonEmpty(const TagLib::ByteVector &data)
{
    if (data.isEmpty())
        return std::nullopt;
    return fromByteVector(data);
}

// PropertyMap upper-cases ASCII letters only; freeform names follow it so a
// key is found the same way in every format.
QString asciiUpper(const QString &text)
{
    // Only a–z change: "zelto_custom_é" becomes "ZELTO_CUSTOM_é".
    QString result = text;
    for (QChar &c : result) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

std::optional<QByteArray> firstApic(TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    // Only the first APIC frame is taken, whatever picture type it declares.
    const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty())
        return std::nullopt;
    // A frame filed under APIC that is not an AttachedPictureFrame gives none rather than a bad
    // cast.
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

TagLib::FLAC::Picture *frontCover(const QByteArray &data, const QString &mimeType)
{
    // Allocated with new and passed to addPicture, which takes ownership in TagLib.
    auto *picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(toTagLib(mimeType));
    picture->setDescription(TagLib::String());
    picture->setData(toByteVector(data));
    return picture;
}

void replaceApic(TagLib::ID3v2::Tag *tag, const QByteArray &data, const QString &mimeType)
{
    tag->removeFrames("APIC");
    // The tag owns the frame once addFrame is called.
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(toTagLib(mimeType));
    frame->setDescription(TagLib::String());
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(toByteVector(data));
    tag->addFrame(frame);
}

// MP4 cover items hold JPEG or PNG (GIF and BMP are rarely read back by
// players); anything else is re-encoded as PNG.
std::optional<TagLib::MP4::CoverArt> mp4Cover(const QByteArray &data)
{
    // JPEG and PNG are recognised by their file signatures and stored unchanged.
    if (data.startsWith("\xFF\xD8\xFF"))
        return TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, toByteVector(data));
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, toByteVector(data));
    // Any other image is decoded by Qt and re-encoded as PNG; nullopt when Qt can neither read nor
    // write it.
    QImage image;
    if (!image.loadFromData(data))
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, toByteVector(png));
}

} // namespace

TagLib::String toTagLib(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Both directions go through UTF-8, so no text is lost to a narrower encoding.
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
    // For example, "zelto_custom_x" becomes "----:com.apple.iTunes:ZELTO_CUSTOM_X", so any letter
    // case finds the same item.
    return toTagLib(QStringLiteral("----:com.apple.iTunes:") + asciiUpper(propertyName));
}

Properties::Properties(TagLib::File *file)
    : m_file(file)
{
    // m_mp4 stays null for other formats, so isFreeform is false and every name goes through the
    // map.
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file))
        m_mp4 = mp4->tag();
    // The map shows the tags as they are now; applyTrack builds this object after its basic
    // setters for that reason.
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
        // Freeform values are read from the MP4 tag itself, not from the copied map.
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

void Properties::set(const QString &name, const QString &value)
{
    if (isFreeform(name)) {
        // Freeform values are written to the tag at once and are not recorded in m_setNames, so
        // apply cannot report them.
        m_mp4->setItem(freeformItemName(name), TagLib::MP4::Item(TagLib::StringList(toTagLib(value))));
        return;
    }
    m_map.replace(toTagLib(name), TagLib::StringList(toTagLib(value)));
    // Recorded in upper case to match the keys of the map that setProperties returns;
    // "albumartist" is recorded as "ALBUMARTIST".
    m_setNames.append(toTagLib(name).upper());
}

void Properties::remove(const QString &name)
{
    if (isFreeform(name)) {
        m_mp4->removeItem(freeformItemName(name));
        return;
    }
    // Removals are not recorded, so apply cannot report a removal the file refused.
    m_map.erase(toTagLib(name));
}

bool Properties::apply()
{
    // setProperties returns what it could not store. Only names set here count, so unsupported
    // properties already in the file do not fail apply.
    const TagLib::PropertyMap refused = m_file->setProperties(m_map);
    for (const TagLib::String &name : m_setNames) {
        if (refused.contains(name))
            return false;
    }
    return true;
}

std::optional<QByteArray> firstPicture(TagLib::File *file)
{
    // FLAC picture blocks are checked before pictures in the Xiph comment.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const auto pictures = flac->pictureList();
        if (!pictures.isEmpty())
            return nonEmpty(pictures.front()->data());
        if (flac->hasXiphComment())
            return firstXiphPicture(flac->xiphComment());
        return std::nullopt;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return mpeg->hasID3v2Tag() ? firstApic(mpeg->ID3v2Tag()) : std::nullopt;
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
    // Reads from the file's tag only when that tag is a XiphComment; otherwise the cast gives null
    // and the result is none.
    if (dynamic_cast<TagLib::Ogg::File *>(file))
        return firstXiphPicture(dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag()));
    return std::nullopt;
}

bool replacePictures(TagLib::File *file, const QByteArray &data, const QString &mimeType)
{
    // TagLib counts bytes in unsigned 32 bits.
    if (data.isEmpty() || static_cast<quint64>(data.size()) > std::numeric_limits<unsigned int>::max())
        return false;

    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        // Both FLAC picture stores are cleared so that the new cover is the only picture left.
        flac->removePictures();
        if (flac->hasXiphComment())
            flac->xiphComment()->removeAllPictures();
        flac->addPicture(frontCover(data, mimeType));
        return true;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        // Passing true creates the ID3v2 tag when the file has none.
        replaceApic(mpeg->ID3v2Tag(true), data, mimeType);
        return true;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        replaceApic(wav->ID3v2Tag(), data, mimeType);
        return true;
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        const auto cover = mp4Cover(data);
        if (!cover || !mp4->tag())
            return false;
        // The whole covr item is replaced by a list holding just the new cover.
        mp4->tag()->setItem("covr", TagLib::MP4::Item(TagLib::MP4::CoverArtList().append(*cover)));
        return true;
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        // Any format whose tag is not a XiphComment refuses the picture.
        auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag());
        if (!comment)
            return false;
        comment->removeAllPictures();
        comment->addPicture(frontCover(data, mimeType));
        return true;
    }
    return false;
}

} // namespace zelto::taglib
