#include "tags/Id3v2FrameWalk.h"

#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"
#include "tags/TagSaving.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2footer.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <memory>
#include <vector>

namespace zelto::taglib {

quint32 storedSize(const TagLib::ByteVector &data, unsigned int at, bool syncSafe)
{
    const auto byte = [&](unsigned int i) { return quint32(uchar(data[at + i])); };
    if (syncSafe)
        return (byte(0) << 21) | (byte(1) << 14) | (byte(2) << 7) | byte(3);
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

TagLib::ByteVector resynchronised(const TagLib::ByteVector &data)
{
    TagLib::ByteVector result;
    result.resize(data.size());
    unsigned int out = 0;
    for (unsigned int i = 0; i < data.size(); ++i) {
        result[out++] = data[i];
        if (uchar(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0)
            ++i;
    }
    result.resize(out);
    return result;
}

namespace {

TagLib::ByteVector syncSafeSize(quint32 size)
{
    TagLib::ByteVector bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((size >> (7 * (3 - i))) & 0x7F);
    return bytes;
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

RawTag rawTag(TagLib::File *file, long offset, ExtendedHeader extended)
{
    RawTag raw;
    if (offset < 0)
        return raw;
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] < 2 || header[3] > 4)
        return raw;
    const int version = header[3];
    const uchar flags = uchar(header[5]);
    // Never more than the file holds, whatever the header says.
    const long available = file->length() - offset - 10;
    if (available <= 0)
        return raw;
    TagLib::ByteVector tag =
        file->readBlock(static_cast<unsigned long>(qMin<qint64>(storedSize(header, 6, true), available)));
    // Up to 2.3 the whole tag is unsynchronised; 2.4 does it frame by frame.
    if ((flags & 0x80) && version <= 3)
        tag = resynchronised(tag);
    const bool asWritten = extended == ExtendedHeader::asVersion3TextSays;
    unsigned int at = 0;
    if ((flags & 0x40) && version == 3 && tag.size() >= 4 && asWritten)
        at = 4 + storedSize(tag, 0, false);
    else if ((flags & 0x40) && version >= 3 && tag.size() >= 4)
        at = storedSize(tag, 0, true);
    else if ((flags & 0x40) && version == 2)
        return raw;  // 2.2: the tag is compressed
    raw.version = version;
    const unsigned int headerSize = version == 2 ? 6 : 10;
    while (at < tag.size() && tag.size() - at >= headerSize && tag[at] != 0) {
        if (asWritten && !looksLikeFrameId(tag, at)) {
            raw.whole = false;
            break;
        }
        quint32 length = 0;
        if (version == 2)
            length = (quint32(uchar(tag[at + 3])) << 16) | (quint32(uchar(tag[at + 4])) << 8) | uchar(tag[at + 5]);
        else
            length = storedSize(tag, at + 4, version == 4);
        if (length > tag.size() - at - headerSize) {
            raw.whole = false;
            break;  // runs past the tag
        }
        RawFrame frame;
        frame.id = tag.mid(at, version == 2 ? 3 : 4);
        frame.data = tag.mid(at + headerSize, length);
        const uchar format = version == 2 ? 0 : uchar(tag[at + 9]);
        bool readable = true;
        if (version == 3) {
            readable = format == 0;
        } else if (version == 4) {
            readable = (format & ~0x03) == 0;
            if (format & 0x02)
                frame.data = resynchronised(frame.data);
            if (format & 0x01)
                frame.data = frame.data.size() >= 4 ? frame.data.mid(4) : TagLib::ByteVector();
        }
        if (readable) {
            if (version == 4 && format != 0) {
                frame.bytes = frame.id + syncSafeSize(frame.data.size()) + tag.mid(at + 8, 1)
                    + TagLib::ByteVector(1, '\0') + frame.data;
            } else {
                frame.bytes = tag.mid(at, headerSize) + frame.data;
            }
            raw.frames.append(frame);
        } else {
            raw.whole = false;
        }
        at += headerSize + length;
    }
    return raw;
}

QString frameKey(const TagLib::ByteVector &id, const TagLib::ByteVector &data)
{
    const QString name = QString::fromLatin1(id.data(), qsizetype(id.size()));
    if (id == "TDRC" || id == "TYER" || id == "TDAT" || id == "TIME")
        return QStringLiteral("TDRC");
    if (id == "UFID") {
        const int nul = data.find(TagLib::ByteVector(1, '\0'));
        return name + QLatin1Char(':') + QString::fromLatin1(data.data(), nul < 0 ? qsizetype(data.size()) : nul);
    }
    if (id != "TXXX" || data.isEmpty() || uchar(data[0]) > 3)
        return name;
    const auto encoding = static_cast<TagLib::String::Type>(data[0]);
    const bool wide = encoding == TagLib::String::UTF16 || encoding == TagLib::String::UTF16BE;
    // The description ends at its terminator, on a character boundary.
    unsigned int end = 1;
    while (end < data.size()) {
        if (!wide && data[end] == 0)
            break;
        if (wide && end + 1 < data.size() && data[end] == 0 && data[end + 1] == 0)
            break;
        end += wide ? 2 : 1;
    }
    const QString description = fromTagLib(TagLib::String(data.mid(1, end - 1), encoding));
    return name + QLatin1Char(':') + asciiUpper(description);
}

bool looksLikeFrameId(const TagLib::ByteVector &tag, unsigned int at)
{
    if (at + 4 > tag.size())
        return false;
    for (unsigned int i = at; i < at + 4; ++i) {
        const char c = tag[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool readFramesPastExtendedHeader(TagLib::File *file)
{
    TagLib::ID3v2::Tag *tag = nullptr;
    auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file);
    auto *wav = mpeg ? nullptr : dynamic_cast<TagLib::RIFF::WAV::File *>(file);
    if (mpeg && mpeg->hasID3v2Tag())
        tag = mpeg->ID3v2Tag();
    else if (wav && wav->hasID3v2Tag())
        tag = wav->ID3v2Tag();
    // TagLib has the header already: every other file costs no read here.
    if (!tag || tag->header()->majorVersion() != 3 || !tag->header()->extendedHeader())
        return false;
    // The same test that refuses to save such a file decides that it is one.
    if (id3v2ReadWhole(file))
        return false;
    const long offset = mpeg ? 0 : riff::id3ChunkData(wav);
    if (offset < 0)
        return false;
    const RawTag raw = rawTag(file, offset, ExtendedHeader::asVersion3TextSays);
    if (raw.version != 3)
        return false;

    TagLib::ID3v2::Header header3;
    header3.setMajorVersion(3);
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    std::vector<TagLib::ID3v2::Frame *> frames;
    // Compressed, encrypted and grouped frames are not among the raw ones: a
    // compressed one could unpack to any size.
    for (const RawFrame &stored : raw.frames) {
        if (stored.data.isEmpty() || (opensWithEncoding(stored.id) && uchar(stored.data[0]) > 3))
            continue;
        if (auto *frame = factory->createFrame(stored.bytes, &header3))
            frames.push_back(frame);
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

bool readsEveryFrame(TagLib::File *file, long offset)
{
    if (offset < 0)
        return true;
    file->seek(offset);
    const TagLib::ByteVector headerBytes = file->readBlock(TagLib::ID3v2::Header::size());
    if (headerBytes.size() != TagLib::ID3v2::Header::size() || !headerBytes.startsWith("ID3"))
        return true;
    const TagLib::ID3v2::Header header(headerBytes);
    const unsigned int version = header.majorVersion();
    if (version < 2 || version > 4)
        return true;
    TagLib::ByteVector data = file->readBlock(header.tagSize());
    // A tag cut short by the file's end loses what follows it on a save.
    if (data.size() != header.tagSize())
        return false;
    if (header.unsynchronisation() && version <= 3)
        data = TagLib::ID3v2::SynchData::decode(data);

    // The bounds as TagLib's own reading sets them, quirks included (an
    // extended header moves the start and shortens the end).
    unsigned int position = 0;
    unsigned int length = data.size();
    if (header.extendedHeader()) {
        TagLib::ID3v2::ExtendedHeader extended;
        extended.setData(data);
        if (extended.size() <= data.size()) {
            position += extended.size();
            length -= extended.size();
        }
    }
    if (header.footerPresent() && TagLib::ID3v2::Footer::size() <= length)
        length -= TagLib::ID3v2::Footer::size();
    const unsigned int frameHeader = TagLib::ID3v2::Frame::headerSize(version);
    const auto zerosFrom = [&data](unsigned int at, unsigned int end) {
        for (unsigned int i = at; i < end && i < data.size(); ++i) {
            if (data[i] != 0)
                return false;
        }
        return true;
    };
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    while (length > frameHeader && position < length - frameHeader) {
        if (data[position] == 0)
            return zerosFrom(position, length);
        const std::unique_ptr<TagLib::ID3v2::Frame> frame(factory->createFrame(data.mid(position), &header));
        if (!frame || frame->size() == 0)
            return false;
        position += frame->size() + frameHeader;
    }
    // Fewer bytes than a frame header left: nothing but zeros may be there.
    return position >= length || zerosFrom(position, length);
}

} // namespace zelto::taglib
