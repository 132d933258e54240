#include "tags/TagPictures.h"

#include "tags/CoverPicture.h"
#include "tags/TagLibSupport.h"

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <limits>

namespace zelto::taglib {

namespace {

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
    // The same cover again keeps its description.
    if (picture->type() == TagLib::FLAC::Picture::FrontCover && fromByteVector(picture->data()) == data
        && fromTagLib(picture->mimeType()) == mimeType)
        return;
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
        // An older second front cover would still be shown by some players.
        bool first = true;
        for (auto *picture : flac->pictureList()) {
            if (picture->type() != TagLib::FLAC::Picture::FrontCover)
                continue;
            if (!first)
                flac->removePicture(picture, true);
            first = false;
        }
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
