#pragma once

#include <QString>

#include <chrono>
#include <functional>

// What the store reading's tests reach inside it with. Only tests include this.
namespace zelto::LibraryStoreTesting {

// Called around every read of a store file at a start: before it with
// `read` false, after it (decoded or failed) with `read` true. A test
// changes the file here as another program would while it is read.
extern std::function<void(const QString &path, bool read)> aroundRead;

// When set, called instead of each wait of a start's read, with the time
// it would wait; the read then counts only these waits as time passed. A
// test changes the file here as another program would between reads.
extern std::function<void(const QString &path, std::chrono::milliseconds duration)> waitDuringRead;

// How a start's read waits for a file another program is writing.
struct ReadTimings
{
    // Gives up on a file that never held still for `quiet` by then.
    std::chrono::milliseconds deadline{30000};
    std::chrono::milliseconds quiet{300};
    std::chrono::milliseconds poll{50};
    // A failed read counts as a damaged file only when the file still has
    // not changed this long after it.
    std::chrono::milliseconds recheckAfterFailure{2000};
};
extern ReadTimings readTimings;

} // namespace zelto::LibraryStoreTesting
