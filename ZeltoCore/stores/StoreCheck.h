#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace zelto::StoreCheck {

// A store file decoded apart from the start, in a program of its own
// ("halvorine-store-check <store> <file>") with bounded memory and time:
// what decides, after starts kept stopping while reading a file, whether
// the file is the cause.
enum class Outcome {
    decodes,     // the file is sound: read it
    fails,       // it does not decode, or the check crashed or ran out of memory
    unfinished,  // the check ran past its time
    notRun,      // the program could not be started: nothing is known
};

struct Result
{
    Outcome outcome = Outcome::notRun;
    // For the log: what the check said or why it ended.
    QString detail;
};

// The checker program; by default "halvorine-store-check" beside the
// running program. Tests point it at the built one or at stand-ins.
inline std::optional<QString> programOverride;
inline std::chrono::milliseconds timeout{120000};

[[nodiscard]] QString program();
// Decodes the file of the store named `storeName` ("library.json", ...).
[[nodiscard]] Result run(const QString &storeName, const QString &path);
// The memory a check may take for a file of `size` bytes: decoded records
// take a few times their text; a runaway decode is stopped there.
[[nodiscard]] quint64 memoryBound(qint64 size);

} // namespace zelto::StoreCheck
