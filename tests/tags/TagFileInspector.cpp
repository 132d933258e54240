/*
 * Reads and writes audio files directly through TagLib, beneath the application's own reader and
 * writer, so tests can plant pictures and properties and see what a file really holds. Each public
 * function picks the TagLib file class from the path's extension, opens the file for that one
 * call, and for writes saves it and stops the program with `qFatal` if the save fails. The small
 * helpers at the top convert strings and bytes between Qt and TagLib, and `freeform` builds the
 * MP4 item key used for `ZELTO_` properties.
 */
#include "tags/TagFileInspector.h"

#include <QFile>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace zelto::test {

namespace {

TagLib::String tl(const QString &s)
{
    // Passes UTF-8 bytes and says so, so non-ASCII text keeps its characters.
    return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8);
}

QString qs(const TagLib::String &s)
{
    // `toCString(true)` yields UTF-8, matched by `fromUtf8`.
    return QString::fromUtf8(s.toCString(true));
}

QByteArray bytes(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), v.size());
}

TagLib::ByteVector vec(const QByteArray &b)
{
    // TagLib takes the length as unsigned int.
    return TagLib::ByteVector(b.constData(), static_cast<unsigned int>(b.size()));
}

QList<StoredPicture> apics(TagLib::ID3v2::Tag *tag)
{
    QList<StoredPicture> result;
    if (!tag)
        return result;
    // `operator[]` on the frame map gives an empty list when the tag has no APIC frames.
    for (auto *frame : tag->frameListMap()["APIC"]) {
        auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        result.append({static_cast<int>(apic->type()), qs(apic->mimeType()), bytes(apic->picture())});
    }
    return result;
}

QList<StoredPicture> flacPictures(const TagLib::List<TagLib::FLAC::Picture *> &list)
{
    QList<StoredPicture> result;
    for (auto *p : list)
        result.append({static_cast<int>(p->type()), qs(p->mimeType()), bytes(p->data())});
    return result;
}

TagLib::FLAC::Picture *flacPicture(const QByteArray &data, const QString &mimeType, int type)
{
    // Allocated on the heap and returned as a raw pointer for the `addPicture` calls below.
    auto *p = new TagLib::FLAC::Picture;
    p->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
    p->setMimeType(tl(mimeType));
    p->setData(vec(data));
    return p;
}

void addApic(TagLib::ID3v2::Tag *tag, const QByteArray &data, const QString &mimeType, int type)
{
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(tl(mimeType));
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
    frame->setPicture(vec(data));
    // The frame is handed to the tag through `addFrame` once it is filled in.
    tag->addFrame(frame);
}

TagLib::String freeform(const QString &name)
{
    // The name is upper-cased, so `zelto_x` becomes `----:com.apple.iTunes:ZELTO_X`.
    return tl(QStringLiteral("----:com.apple.iTunes:") + name.toUpper());
}

} // namespace

QList<StoredPicture> storedPictures(const QString &path)
{
    // `encodeName` gives the path in the local file-system encoding that TagLib's constructors
    // take.
    const QByteArray p = QFile::encodeName(path);
    // Extensions are matched case-sensitively; anything not listed reaches the `qFatal` at the
    // end.
    if (path.endsWith(u".flac")) {
        TagLib::FLAC::File f(p.constData());
        return flacPictures(f.pictureList());
    }
    if (path.endsWith(u".mp3")) {
        TagLib::MPEG::File f(p.constData());
        return apics(f.ID3v2Tag());
    }
    if (path.endsWith(u".wav")) {
        TagLib::RIFF::WAV::File f(p.constData());
        return apics(f.ID3v2Tag());
    }
    if (path.endsWith(u".ogg")) {
        TagLib::Ogg::Vorbis::File f(p.constData());
        // Vorbis pictures live in the Xiph comment as FLAC picture structures, so the FLAC
        // converter serves both formats.
        return flacPictures(f.tag()->pictureList());
    }
    if (path.endsWith(u".m4a")) {
        TagLib::MP4::File f(p.constData());
        QList<StoredPicture> result;
        if (f.tag()->contains("covr")) {
            for (const auto &cover : f.tag()->item("covr").toCoverArtList()) {
                // MP4 items have no MIME type; JPEG and PNG formats map to their types, any other
                // format to "other".
                const QString mime = cover.format() == TagLib::MP4::CoverArt::JPEG ? QStringLiteral("image/jpeg")
                    : cover.format() == TagLib::MP4::CoverArt::PNG              ? QStringLiteral("image/png")
                                                                                : QStringLiteral("other");
                // -1 marks that MP4 has no picture type.
                result.append({-1, mime, bytes(cover.data())});
            }
        }
        return result;
    }
    qFatal("storedPictures: unknown format");
}

void addStoredPicture(const QString &path, const QByteArray &data, const QString &mimeType, int type)
{
    const QByteArray p = QFile::encodeName(path);
    // Stays false when no branch matches, so an unknown extension also stops at the `qFatal`
    // below.
    bool saved = false;
    if (path.endsWith(u".flac")) {
        TagLib::FLAC::File f(p.constData());
        f.addPicture(flacPicture(data, mimeType, type));
        saved = f.save();
    } else if (path.endsWith(u".mp3")) {
        TagLib::MPEG::File f(p.constData());
        // `ID3v2Tag(true)` creates the tag when the MP3 has none.
        addApic(f.ID3v2Tag(true), data, mimeType, type);
        saved = f.save();
    } else if (path.endsWith(u".wav")) {
        TagLib::RIFF::WAV::File f(p.constData());
        addApic(f.ID3v2Tag(), data, mimeType, type);
        saved = f.save();
    } else if (path.endsWith(u".ogg")) {
        TagLib::Ogg::Vorbis::File f(p.constData());
        f.tag()->addPicture(flacPicture(data, mimeType, type));
        saved = f.save();
    } else if (path.endsWith(u".m4a")) {
        TagLib::MP4::File f(p.constData());
        // The `covr` item is replaced as a whole, so the existing covers are read first and the
        // new one appended to keep them.
        TagLib::MP4::CoverArtList list;
        if (f.tag()->contains("covr"))
            list = f.tag()->item("covr").toCoverArtList();
        // Any MIME type other than PNG is stored with the JPEG format.
        const auto format = mimeType == u"image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
        list.append(TagLib::MP4::CoverArt(format, vec(data)));
        f.tag()->setItem("covr", list);
        saved = f.save();
    }
    if (!saved)
        qFatal("addStoredPicture: could not save %s", qPrintable(path));
}

QStringList storedProperty(const QString &path, const QString &name)
{
    const QByteArray p = QFile::encodeName(path);
    QStringList result;
    // On M4A, `ZELTO_` names are read from the freeform item; every other name and format goes
    // through the property map.
    if (path.endsWith(u".m4a") && name.startsWith(u"ZELTO_")) {
        TagLib::MP4::File f(p.constData());
        if (f.tag()->contains(freeform(name))) {
            for (const auto &s : f.tag()->item(freeform(name)).toStringList())
                result.append(qs(s));
        }
        return result;
    }
    // The `false` skips reading audio properties; only tags are needed.
    TagLib::FileRef f(p.constData(), false);
    const TagLib::PropertyMap map = f.file()->properties();
    // An absent name yields an empty list.
    const auto it = map.find(tl(name));
    if (it != map.end()) {
        for (const auto &s : it->second)
            result.append(qs(s));
    }
    return result;
}

void setStoredProperty(const QString &path, const QString &name, const QStringList &values)
{
    const QByteArray p = QFile::encodeName(path);
    TagLib::FileRef f(p.constData(), false);
    TagLib::PropertyMap map = f.file()->properties();
    // An empty list removes the name from the map instead of storing an empty value.
    if (values.isEmpty()) {
        map.erase(tl(name));
    } else {
        TagLib::StringList list;
        for (const QString &v : values)
            list.append(tl(v));
        // `replace` overwrites any values already held under the name.
        map.replace(tl(name), list);
    }
    f.file()->setProperties(map);
    if (!f.save())
        qFatal("setStoredProperty: could not save %s", qPrintable(path));
}

bool hasMp4FreeformItem(const QString &path, const QString &name)
{
    TagLib::MP4::File f(QFile::encodeName(path).constData());
    // Checks the exact freeform key built from the upper-cased name.
    return f.tag()->contains(freeform(name));
}

QStringList wavId3v2UserTextDescriptions(const QString &path)
{
    TagLib::RIFF::WAV::File f(QFile::encodeName(path).constData());
    QStringList result;
    // Without an ID3v2 tag there are no TXXX frames to list.
    if (!f.hasID3v2Tag())
        return result;
    for (auto *frame : f.ID3v2Tag()->frameListMap()["TXXX"]) {
        // Only frames that cast to the user-text type contribute a description.
        if (auto *txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame))
            result.append(qs(txxx->description()));
    }
    return result;
}

} // namespace zelto::test
