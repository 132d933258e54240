#pragma once

#include <QNetworkReply>
#include <QString>

namespace zelto::ErrorWords {

// Why something failed, as the end of a sentence ("the disk is full"), for
// the causes a person can do something about. Empty when the cause says
// nothing useful; the caller then says only what failed and the log keeps
// the system's own words.
[[nodiscard]] QString fileCause(int errnoValue);
[[nodiscard]] bool isDiskFull(int errnoValue);

// Why a request brought nothing usable ("the server answered 500", "the
// server didn’t answer"). An answer's status speaks first.
[[nodiscard]] QString networkCause(QNetworkReply::NetworkError code, int httpStatus = 0);

// A clause as a sentence of its own: "the disk is full" → "The disk is full."
[[nodiscard]] QString sentence(const QString &clause);

} // namespace zelto::ErrorWords
