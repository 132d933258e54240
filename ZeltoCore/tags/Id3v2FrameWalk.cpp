#include "tags/Id3v2FrameWalk.h"

#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"
#include "tags/TagSaving.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2footer.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tiostream.h>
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

namespace {

// TagLib keeps its frame header class to its frames; it is the one that
// sizes a frame as TagLib reads it (a 2.4 size written as a plain integer
// included).
struct FrameHeaderAccess : TagLib::ID3v2::Frame
{
    using TagLib::ID3v2::Frame::Header;
};
using FrameHeader = FrameHeaderAccess::Header;

// The content of a frame stored compressed, encrypted or grouped, as far as
// it can be told: after its group byte, unpacked where it is compressed
// (never more than `limit` bytes), as stored where it is encrypted.
TagLib::ByteVector opaqueContent(const TagLib::ByteVector &stored, const FrameHeader &header, int version)
{
    constexpr quint32 limit = 16u << 20;
    TagLib::ByteVector data = stored;
    quint32 unpacked = 0;
    if (version == 3) {
        // Decompressed size, then the encryption method, then the group.
        if (header.compression()) {
            if (data.size() < 4)
                return {};
            unpacked = storedSize(data, 0, false);
            data = data.mid(4);
        }
        if (header.encryption())
            data = data.mid(1);
        if (header.groupingIdentity())
            data = data.mid(1);
    } else {
        // The group, the encryption method, then the data length.
        if (header.groupingIdentity())
            data = data.mid(1);
        if (header.encryption())
            data = data.mid(1);
        if (header.dataLengthIndicator()) {
            if (data.size() < 4)
                return {};
            unpacked = storedSize(data, 0, true);
            data = data.mid(4);
        }
    }
    if (header.encryption() || !header.compression())
        return data;
    if (unpacked == 0 || unpacked > limit)
        return {};
    QByteArray packed(4, '\0');
    packed[0] = char(unpacked >> 24);
    packed[1] = char(unpacked >> 16);
    packed[2] = char(unpacked >> 8);
    packed[3] = char(unpacked);
    packed.append(data.data(), qsizetype(data.size()));
    const QByteArray plain = qUncompress(packed);
    return TagLib::ByteVector(plain.constData(), static_cast<unsigned int>(plain.size()));
}

} // namespace

RawTag rawTag(TagLib::File *file, long offset, ExtendedHeader extended)
{
    RawTag raw;
    if (offset < 0)
        return raw;
    file->seek(offset);
    const TagLib::ByteVector headerBytes = file->readBlock(10);
    if (headerBytes.size() != 10 || !headerBytes.startsWith("ID3") || headerBytes[3] < 2 || headerBytes[3] > 4)
        return raw;
    const TagLib::ID3v2::Header header(headerBytes);
    const int version = headerBytes[3];
    // Never more than the file holds, whatever the header says.
    const long available = file->length() - offset - 10;
    if (available <= 0)
        return raw;
    TagLib::ByteVector tag = file->readBlock(static_cast<unsigned long>(qMin<qint64>(header.tagSize(), available)));
    // Up to 2.3 the whole tag is unsynchronised; in 2.4 the flag in the
    // tag's header stands for every frame, as TagLib reads it.
    const bool tagUnsynchronised = header.unsynchronisation();
    if (tagUnsynchronised && version <= 3)
        tag = TagLib::ID3v2::SynchData::decode(tag);
    const bool asWritten = extended == ExtendedHeader::asVersion3TextSays;
    unsigned int at = 0;
    if (header.extendedHeader() && version == 3 && tag.size() >= 4 && asWritten)
        at = 4 + storedSize(tag, 0, false);
    else if (header.extendedHeader() && version >= 3 && tag.size() >= 4)
        at = storedSize(tag, 0, true);
    else if (header.extendedHeader() && version == 2)
        return raw;  // 2.2: the tag is compressed
    raw.version = version;
    unsigned int end = tag.size();
    // A 2.4 tag's size leaves out its footer, which TagLib takes off the
    // frames' room anyway; frames that reach into it are still read.
    const unsigned int headerSize = version == 2 ? 6 : 10;
    while (at < end && end - at >= headerSize && tag[at] != 0) {
        if (asWritten && !looksLikeFrameId(tag, at)) {
            raw.whole = false;
            break;
        }
        quint32 length = 0;
        FrameHeader frameHeader(tag.mid(at, version == 4 ? end - at : headerSize + 4), static_cast<unsigned int>(version));
        if (version == 2)
            length = (quint32(uchar(tag[at + 3])) << 16) | (quint32(uchar(tag[at + 4])) << 8) | uchar(tag[at + 5]);
        else if (version == 3)
            length = storedSize(tag, at + 4, false);
        else
            length = frameHeader.frameSize();
        if (length > end - at - headerSize) {
            raw.whole = false;
            break;  // runs past the tag
        }
        RawFrame frame;
        frame.id = tag.mid(at, version == 2 ? 3 : 4);
        TagLib::ByteVector stored = tag.mid(at + headerSize, length);
        const bool unsynchronised = version == 4 && (tagUnsynchronised || frameHeader.unsynchronisation());
        if (unsynchronised)
            stored = TagLib::ID3v2::SynchData::decode(stored);
        if (version == 4 && frameHeader.dataLengthIndicator() && !frameHeader.compression()
            && !frameHeader.encryption()) {
            // A data length alone says nothing the content does not.
            stored = stored.size() >= 4 ? stored.mid(4) : TagLib::ByteVector();
        }
        frame.opaque = version >= 3
            && (frameHeader.compression() || frameHeader.encryption() || frameHeader.groupingIdentity());
        frame.data = frame.opaque ? opaqueContent(stored, frameHeader, version) : stored;
        if (version == 4 && (unsynchronised || frameHeader.dataLengthIndicator() || tag.mid(at + 4, 4) != syncSafeSize(length))) {
            // As a tag without unsynchronisation holds it: the flags for
            // unsynchronisation and a lone data length cleared, the size
            // sync-safe.
            uchar format = uchar(tag[at + 9]) & ~0x02;
            if (!frame.opaque)
                format &= ~0x01;
            frame.bytes = frame.id + syncSafeSize(stored.size()) + tag.mid(at + 8, 1) + TagLib::ByteVector(1, char(format))
                + stored;
        } else {
            frame.bytes = tag.mid(at, headerSize) + stored;
        }
        raw.frames.append(frame);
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
        if (stored.opaque || stored.data.isEmpty() || (opensWithEncoding(stored.id) && uchar(stored.data[0]) > 3))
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
    // A header out of range (a size byte with its top bit set, flags no
    // version defines, an unknown version): TagLib reads no frames or the
    // wrong ones, and a save would replace the tag with what it read.
    const auto byte = [&headerBytes](unsigned int at) { return static_cast<unsigned char>(headerBytes[at]); };
    if (byte(3) < 2 || byte(3) > 4 || byte(4) == 0xFF || (byte(5) & 0x0F) != 0 || (byte(3) == 2 && (byte(5) & 0x40)))
        return false;
    for (unsigned int at = 6; at < 10; ++at) {
        if (byte(at) & 0x80)
            return false;
    }
    const TagLib::ID3v2::Header header(headerBytes);
    const unsigned int version = header.majorVersion();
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

namespace {

std::optional<QByteArray> readableHeadAtStart(TagLib::IOStream *stream)
{
    const TagLib::ByteVector header = stream->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] < 2 || header[3] > 4)
        return std::nullopt;
    const uchar flags = uchar(header[5]);
    if (header[3] < 4) {
        if ((flags & 0x10) == 0)
            return std::nullopt;
        QByteArray head(header.data(), 10);
        head[5] = char(flags & ~0x10);
        return head;
    }
    if ((flags & 0x50) == 0)
        return std::nullopt;
    const quint32 size = storedSize(header, 6, true);
    const bool footer = flags & 0x10;
    const TagLib::ByteVector body = stream->readBlock(size);
    if (body.size() != size)
        return std::nullopt;
    unsigned int start = 0;
    if (flags & 0x40) {
        start = body.size() >= 4 ? storedSize(body, 0, true) : size + 1;
        if (start < 6 || start > size)
            return std::nullopt;
    }
    // The room the extended header and the footer took becomes padding.
    const quint32 plainSize = size + (footer ? 10 : 0);
    TagLib::ByteVector plain = header.mid(0, 5) + TagLib::ByteVector(1, char(flags & ~0x50)) + syncSafeSize(plainSize)
        + body.mid(start);
    plain.resize(10 + plainSize, '\0');
    return QByteArray(plain.data(), qsizetype(plain.size()));
}

} // namespace

std::optional<QByteArray> readableHead(TagLib::IOStream *stream)
{
    stream->seek(0);
    auto head = readableHeadAtStart(stream);
    stream->seek(0);
    return head;
}

} // namespace zelto::taglib
