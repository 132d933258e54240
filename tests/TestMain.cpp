#include "Concurrency.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

// Every test binary runs with a Qt application (event loop for signals and
// coroutines) and with QStandardPaths in test mode, so nothing touches the
// real user's files.
int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A test may end while work it started (an id written into a copy) still
    // runs; the exit must not free what that work uses.
    if (!zelto::finishPoolWork(std::chrono::minutes(1)))
        std::fprintf(stderr, "work on the thread pools did not end within a minute\n");
    return result;
}
