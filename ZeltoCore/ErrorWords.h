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
// fileCause(), else the system's own words in lower case ("no medium
// found"); empty for 0 and for a number the system has no words for.
[[nodiscard]] QString systemCause(int errnoValue);

// Why a request brought nothing usable ("the server answered 500", "the
// server didn’t answer"), one clause per cause. An answer's status speaks
// first. InsecureRedirectError stands for a redirect to an address that is
// not a web address, ProtocolFailure for a body that arrived damaged.
[[nodiscard]] QString networkCause(QNetworkReply::NetworkError code, int httpStatus = 0);
// An answer that had begun to come but came too slowly to finish in time.
[[nodiscard]] QString slowAnswerCause();

// Why a library loaded at first use can't serve: "FFmpeg’s library
// “libavcodec.so.59” couldn’t be loaded". `function` empty: the file itself
// didn't load; else the file lacks that function (another version).
[[nodiscard]] QString libraryCause(const QString &project, const QString &fileName, const QString &function = {});
// What to do about it: "install FFmpeg’s libraries, then try again".
[[nodiscard]] QString libraryAdvice(const QString &project);

// A clause as a sentence of its own: "the disk is full" → "The disk is full."
[[nodiscard]] QString sentence(const QString &clause);

} // namespace zelto::ErrorWords
