/*
 * Turns a Content-Encoding value into a decoder that inflates gzip or deflate bodies through zlib,
 * one chunk at a time, and hands each decoded piece to the caller's sink. A gzip stream is set up
 * at construction. A deflate stream waits for its first two bytes. decode counts the bytes going
 * in and out, and restarts inflation for each following member.
 */
#include "platform/ContentDecoder.h"

#include <zlib.h>

#include <utility>

namespace zelto {

namespace {
// Size of the reusable output buffer, and the most one inflate call hands the sink at once.
constexpr qsizetype kOutChunk = 256 * 1024;
}

struct ContentDecoder::Stream
{
    z_stream z{};
};

ContentDecoder::Encoding ContentDecoder::encodingOf(QByteArrayView headerValue)
{
    const QByteArray value = headerValue.trimmed().toByteArray().toLower();
    if (value.isEmpty() || value == "identity")
        return Encoding::identity;
    if (value == "gzip" || value == "x-gzip")
        return Encoding::gzip;
    if (value == "deflate")
        return Encoding::deflate;
    return Encoding::unsupported;
}

ContentDecoder::ContentDecoder(Encoding encoding) : m_encoding(encoding)
{
    if (m_encoding == Encoding::gzip)
        start(15 + 16);
}

void ContentDecoder::start(int windowBits)
{
    m_stream = std::make_unique<Stream>();
    if (inflateInit2(&m_stream->z, windowBits) != Z_OK)
        m_stream.reset();
    m_failedToStart = !m_stream;
}

ContentDecoder::~ContentDecoder()
{
    if (m_stream)
        inflateEnd(&m_stream->z);
}

ContentDecoder::Result ContentDecoder::decode(QByteArrayView encoded, const Sink &sink)
{
    if (m_encoding == Encoding::identity)
        return sink(encoded.data(), encoded.size()) ? Result::ok : Result::stopped;
    if (encoded.isEmpty())
        return Result::ok;
    if (m_encoding == Encoding::deflate && !m_stream && !m_failedToStart) {
        // "deflate" comes with zlib's header, or from some servers without:
        // its first two bytes tell.
        m_head.append(encoded.data(), encoded.size());
        if (m_head.size() < 2)
            return Result::ok;
        const auto b0 = quint8(m_head[0]);
        const auto b1 = quint8(m_head[1]);
        // A zlib header has compression method 8 in its low nibble, and its two bytes read
        // big-endian divide by 31. Otherwise -15 asks zlib for raw deflate.
        start((b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0 ? 15 : -15);
        const QByteArray head = std::exchange(m_head, {});
        return decode(head, sink);
    }
    // Reached for an unsupported encoding, or for a stream that failed to start.
    if (!m_stream)
        return Result::damaged;
    if (m_out.isEmpty())
        m_out.resize(kOutChunk);
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(encoded.data()));
    z.avail_in = uInt(encoded.size());
    m_in += encoded.size();
    while (z.avail_in > 0) {
        if (m_ended) {
            // Another gzip member follows the one that ended.
            if (inflateReset(&z) != Z_OK)
                return Result::damaged;
            m_ended = false;
        }
        m_started = true;
        z.next_out = reinterpret_cast<Bytef *>(m_out.data());
        z.avail_out = uInt(m_out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Result::damaged;
        const qint64 produced = m_out.size() - qint64(z.avail_out);
        m_decoded += produced;
        // Example: 12 MiB decoded from 200 KiB sent is over 10 MiB and over 40 × 200 KiB, so the
        // body is refused.
        if (m_decoded > kFreeBytes && m_decoded > kMaxRatio * m_in)
            return Result::tooLarge;
        if (produced > 0 && !sink(m_out.constData(), produced))
            return Result::stopped;
        if (rc == Z_STREAM_END)
            m_ended = true;
        else if (rc == Z_BUF_ERROR && produced == 0)
            break;  // needs more input
    }
    return Result::ok;
}

bool ContentDecoder::ended() const
{
    if (m_encoding == Encoding::identity)
        return true;
    return m_started && m_ended;
}

} // namespace zelto
