#include "platform/ReplyBody.h"

#include <QNetworkReply>

#include <algorithm>

namespace zelto {

void takeArrivedBody(QNetworkReply *reply, QByteArray &body, qint64 maxBytes)
{
    if (body.isEmpty()) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > 0 && length.toLongLong() <= maxBytes)
            body.reserve(qsizetype(length.toLongLong()));
    }
    for (qint64 available; (available = reply->bytesAvailable()) > 0;) {
        const qsizetype old = body.size();
        body.resize(old + qsizetype(available));
        const qint64 n = reply->read(body.data() + old, available);
        body.resize(old + qsizetype(std::max<qint64>(n, 0)));
        if (n <= 0)
            break;
    }
}

void takeArrivedPieces(QNetworkReply *reply, QList<QByteArray> &pieces, qsizetype pieceSize)
{
    for (qint64 available; (available = reply->bytesAvailable()) > 0;) {
        if (pieces.isEmpty() || pieces.last().size() >= pieceSize)
            pieces.append(QByteArray());  // grown as it fills: a small body stays small
        QByteArray &piece = pieces.last();
        const qsizetype old = piece.size();
        const qsizetype wanted = qsizetype(std::min<qint64>(available, pieceSize - old));
        piece.resize(old + wanted);
        const qint64 n = reply->read(piece.data() + old, wanted);
        piece.resize(old + qsizetype(std::max<qint64>(n, 0)));
        if (n <= 0)
            break;
    }
}

} // namespace zelto
