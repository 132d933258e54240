#pragma once

#include <QStringList>

#include <functional>

namespace zelto::test {

// Runs `body` where file permissions hold. As an ordinary user that is right
// here; as root (CI runs so) the test is started again in a new process
// (gtest's thread-safe death-test style) that drops to the user "nobody"
// before `body`, so a folder without read permission really cannot be read.
// `sharedPaths` (the test's temporary folders) are handed to "nobody" first
// and removed by the child when it is done; the temporary folders the child
// makes before `body` are removed by this process. Failures inside `body`
// fail the test.
void runUnprivileged(const QStringList &sharedPaths, const std::function<void()> &body);

} // namespace zelto::test
