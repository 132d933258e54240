#pragma once

#include <QByteArray>
#include <QList>

class QNetworkReply;

namespace zelto {

// Appends what the reply has received so far to `body`, which is sized once
// to the announced length (when it is within `maxBytes`). Taken as it arrives,
// a large body is never joined from Qt's buffered pieces in one long copy, and
// is held once rather than twice at its peak.
void takeArrivedBody(QNetworkReply *reply, QByteArray &body, qint64 maxBytes);

// The same into pieces of pieceSize bytes, appended to `pieces`: a reader
// can let each go once it has read it.
void takeArrivedPieces(QNetworkReply *reply, QList<QByteArray> &pieces, qsizetype pieceSize);

} // namespace zelto
