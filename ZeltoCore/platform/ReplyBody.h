#pragma once

#include "platform/ContentDecoder.h"

#include <QByteArray>
#include <QList>

#include <memory>

class QNetworkReply;

namespace zelto {

// A reply's body as it arrives, decoded here rather than by Qt: Qt says
// nothing when a compressed body ends early, and reports a damaged one as it
// reports one that unpacks too large. Ask for the body so with
// acceptEncodings(), then take what arrives at each readyRead.
class ReplyBody
{
public:
    enum class Outcome { ok, damaged, tooLarge, unsupportedEncoding };

    // The request's Accept-Encoding: set by us, it makes Qt pass the body
    // on as sent.
    [[nodiscard]] static QByteArray acceptedEncodings() { return QByteArrayLiteral("gzip, deflate"); }

    // maxBytes: the most the decoded body may hold.
    explicit ReplyBody(qint64 maxBytes);

    // Appends what the reply has received so far, decoded, to `body`, which
    // is sized once to the announced length of a body sent as it is (when
    // within maxBytes). Taken as it arrives, a large body is never joined
    // from Qt's buffered pieces in one long copy, and is held once rather
    // than twice at its peak.
    Outcome take(QNetworkReply *reply, QByteArray &body);
    // The same into pieces of pieceSize bytes, appended to `pieces`: a
    // reader can let each go once it has read it.
    Outcome take(QNetworkReply *reply, QList<QByteArray> &pieces, qsizetype pieceSize);

    // Whether the body ended where its encoding says it ends (a compressed
    // stream cut short did not).
    [[nodiscard]] bool ended() const { return !m_decoder || m_decoder->ended(); }
    [[nodiscard]] bool encoded() const;
    // Bytes as sent, before decoding.
    [[nodiscard]] qint64 received() const { return m_received; }

private:
    Outcome start(QNetworkReply *reply);
    Outcome takeWith(QNetworkReply *reply, const ContentDecoder::Sink &sink);

    qint64 m_maxBytes;
    qint64 m_received = 0;
    qint64 m_decoded = 0;
    std::unique_ptr<ContentDecoder> m_decoder;
    QByteArray m_chunk;
};

} // namespace zelto
