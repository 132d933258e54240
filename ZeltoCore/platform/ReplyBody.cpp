/*
 * Decodes a network reply's body piece by piece under a size cap. start() picks a ContentDecoder
 * from the Content-Encoding header once. takeWith() drains what the reply has buffered into a
 * sink, and the two take() overloads supply sinks that append to one byte array or to fixed-size
 * pieces. m_decoded counts decoded bytes against maxBytes across all calls, and m_received counts
 * bytes as sent.
 */
#include "platform/ReplyBody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace zelto {

namespace {
// Raw bytes read from the reply at a time, before decoding.
constexpr qint64 kChunk = 256 * 1024;
}

ReplyBody::ReplyBody(qint64 maxBytes) : m_maxBytes(maxBytes) { }

bool ReplyBody::encoded() const
{
    return m_decoder && m_decoder->encoding() != ContentDecoder::Encoding::identity;
}

ReplyBody::Outcome ReplyBody::start(QNetworkReply *reply)
{
    // The decoder lives across readyRead calls, so the header is read only at the first take.
    if (m_decoder)
        return Outcome::ok;
    const auto encoding = ContentDecoder::encodingOf(reply->rawHeader("Content-Encoding"));
    if (encoding == ContentDecoder::Encoding::unsupported)
        return Outcome::unsupportedEncoding;
    m_decoder = std::make_unique<ContentDecoder>(encoding);
    return Outcome::ok;
}

ReplyBody::Outcome ReplyBody::takeWith(QNetworkReply *reply, const ContentDecoder::Sink &sink)
{
    if (const Outcome started = start(reply); started != Outcome::ok)
        return started;
    bool overLimit = false;
    // Wraps the caller's sink so every decoded block counts toward the limit. Returning false
    // stops the decoder, and overLimit tells that stop apart from one the caller's sink asked for.
    const ContentDecoder::Sink limited = [&](const char *data, qint64 size) {
        m_decoded += size;
        if (m_decoded > m_maxBytes) {
            overLimit = true;
            return false;
        }
        return sink(data, size);
    };
    for (qint64 available; (available = reply->bytesAvailable()) > 0;) {
        // An identity body passes a null data pointer, and the sink reads the `available` bytes
        // itself. Example: with maxBytes 1000, 600 already decoded and 500 available, m_decoded
        // becomes 1100 and tooLarge is returned before anything is read.
        if (!encoded()) {
            // Straight into the body: no copy through the chunk.
            m_decoded += available;
            if (m_decoded > m_maxBytes)
                return Outcome::tooLarge;
            if (!sink(nullptr, available))
                break;
            m_received += available;
            continue;
        }
        if (m_chunk.isEmpty())
            m_chunk.resize(kChunk);
        const qint64 n = reply->read(m_chunk.data(), std::min<qint64>(available, m_chunk.size()));
        if (n <= 0)
            break;
        m_received += n;
        switch (m_decoder->decode(QByteArrayView(m_chunk.constData(), n), limited)) {
        case ContentDecoder::Result::ok:
            break;
        case ContentDecoder::Result::damaged:
            return Outcome::damaged;
        case ContentDecoder::Result::tooLarge:
            return Outcome::tooLarge;
        case ContentDecoder::Result::stopped:
            // stopped comes from a sink returning false. It means tooLarge when the limit wrapper
            // did it, else ok because the caller's sink chose to stop.
            return overLimit ? Outcome::tooLarge : Outcome::ok;
        }
    }
    return Outcome::ok;
}

ReplyBody::Outcome ReplyBody::take(QNetworkReply *reply, QByteArray &body)
{
    // Reserves only at the first take of an uncompressed body whose announced length is positive
    // and within maxBytes, so a huge Content-Length never reserves past the cap.
    if (body.isEmpty() && !encoded() && ContentDecoder::encodingOf(reply->rawHeader("Content-Encoding"))
                                             == ContentDecoder::Encoding::identity) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > 0 && length.toLongLong() <= m_maxBytes)
            body.reserve(qsizetype(length.toLongLong()));
    }
    // data null: read `size` bytes straight from the reply.
    return takeWith(reply, [reply, &body](const char *data, qint64 size) {
        const qsizetype old = body.size();
        body.resize(old + qsizetype(size));
        if (data) {
            std::copy_n(data, size, body.data() + old);
            return true;
        }
        const qint64 n = reply->read(body.data() + old, size);
        // On a short read the body is trimmed back to what arrived, and false ends takeWith's
        // loop.
        body.resize(old + qsizetype(std::max<qint64>(n, 0)));
        return n == size;
    });
}

ReplyBody::Outcome ReplyBody::take(QNetworkReply *reply, QList<QByteArray> &pieces, qsizetype pieceSize)
{
    return takeWith(reply, [reply, &pieces, pieceSize](const char *data, qint64 size) {
        while (size > 0) {
            // A new piece starts when there is none or the last is full, and a block's rest spills
            // into the following pieces. Example: pieceSize 4, last piece holding 3, block of 6
            // bytes: 1 byte fills it, a new piece takes 4, and another takes the last 1.
            if (pieces.isEmpty() || pieces.last().size() >= pieceSize)
                pieces.append(QByteArray());  // grown as it fills: a small body stays small
            QByteArray &piece = pieces.last();
            const qsizetype old = piece.size();
            const qsizetype wanted = qsizetype(std::min<qint64>(size, pieceSize - old));
            piece.resize(old + wanted);
            if (data) {
                std::copy_n(data, wanted, piece.data() + old);
                data += wanted;
            } else {
                const qint64 n = reply->read(piece.data() + old, wanted);
                piece.resize(old + qsizetype(std::max<qint64>(n, 0)));
                if (n != wanted)
                    return false;
            }
            size -= wanted;
        }
        return true;
    });
}

} // namespace zelto
