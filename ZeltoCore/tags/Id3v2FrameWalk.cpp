#include "tags/Id3v2FrameWalk.h"

#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <QtGlobal>

#include <vector>

namespace zelto::taglib {

namespace {

constexpr unsigned int tagHeaderSize = 10;
constexpr unsigned int frameHeaderSize = 10;

quint32 bigEndian(const TagLib::ByteVector &data, unsigned int at)
{
    const auto byte = [&](unsigned int i) { return quint32(uchar(data[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

quint32 syncSafe(const TagLib::ByteVector &data, unsigned int at)
{
    const auto byte = [&](unsigned int i) { return quint32(uchar(data[at + i]) & 0x7F); };
    return (byte(0) << 21) | (byte(1) << 14) | (byte(2) << 7) | byte(3);
}

// Undoes the tag's unsynchronisation: every 0xFF 0x00 becomes 0xFF.
TagLib::ByteVector resynchronised(const TagLib::ByteVector &data)
{
    TagLib::ByteVector result(data.size(), '\0');
    unsigned int out = 0;
    for (unsigned int i = 0; i < data.size(); ++i) {
        result[out++] = data[i];
        if (uchar(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0)
            ++i;
    }
    result.resize(out);
    return result;
}

bool isFrameId(const TagLib::ByteVector &data, unsigned int at)
{
    if (at + 4 > data.size())
        return false;
    for (unsigned int i = at; i < at + 4; ++i) {
        const char c = data[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Frames whose content opens with a text encoding byte; only 0 to 3 exist.
bool opensWithEncoding(const TagLib::ByteVector &id)
{
    static const char *const ids[] = {"WXXX", "COMM", "USLT", "APIC", "GEOB", "SYLT", "USER", "OWNE", "COMR", "IPLS"};
    if (id[0] == 'T')
        return true;
    for (const char *known : ids) {
        if (id == known)
            return true;
    }
    return false;
}

} // namespace

bool readFramesPastExtendedHeader(TagLib::File *file)
{
    // The same test that refuses to save such a file decides that it is one.
    if (id3v2ReadWhole(file))
        return false;
    TagLib::ID3v2::Tag *tag = nullptr;
    long offset = -1;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        tag = mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
        offset = 0;
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        tag = wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
        offset = riff::id3ChunkData(wav);
    }
    if (!tag || offset < 0)
        return false;

    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(tagHeaderSize);
    if (header.size() != tagHeaderSize || !header.startsWith("ID3") || header[3] != 3)
        return false;
    const uchar flags = uchar(header[5]);
    // Never more than the file holds, whatever the header says.
    const long available = file->length() - offset - long(tagHeaderSize);
    const quint32 declared = syncSafe(header, 6);
    if (available <= 0)
        return false;
    TagLib::ByteVector body = file->readBlock(static_cast<unsigned long>(qMin<qint64>(declared, available)));
    if (flags & 0x80)
        body = resynchronised(body);
    if (body.size() < 4)
        return false;
    // id3v2ReadWhole found the size to be 6 or 10 with a frame after it.
    const quint32 extended = bigEndian(body, 0);
    if (extended != 6 && extended != 10)
        return false;

    TagLib::ID3v2::Header header3;
    header3.setMajorVersion(3);
    const TagLib::ID3v2::Header *version3 = &header3;
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    std::vector<TagLib::ID3v2::Frame *> frames;
    unsigned int at = 4 + extended;
    // Padding (a zero byte) or anything that is no frame ends the walk.
    while (at <= body.size() && body.size() - at >= frameHeaderSize && isFrameId(body, at)) {
        const quint32 length = bigEndian(body, at + 4);
        if (length > body.size() - at - frameHeaderSize)
            break;  // runs past the tag
        const TagLib::ByteVector id = body.mid(at, 4);
        // Compressed, encrypted and grouped frames are skipped: a compressed
        // one could unpack to any size.
        const bool plain = (uchar(body[at + 9]) & 0xE0) == 0;
        const bool encoded = !opensWithEncoding(id) || (length > 0 && uchar(body[at + frameHeaderSize]) <= 3);
        if (plain && encoded && length > 0) {
            if (auto *frame = factory->createFrame(body.mid(at, frameHeaderSize + length), version3))
                frames.push_back(frame);
        }
        at += frameHeaderSize + length;
    }
    if (frames.empty())
        return false;

    // Whatever TagLib made of the extended header's bytes goes.
    const TagLib::ID3v2::FrameList misread = tag->frameList();
    for (auto *frame : misread)
        tag->removeFrame(frame);
    for (auto *frame : frames)
        tag->addFrame(frame);
    // A 2.3 date is a year, a day and month, and a time, in three frames.
    factory->rebuildAggregateFrames(tag);
    return true;
}

} // namespace zelto::taglib
