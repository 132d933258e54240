#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

// Every test binary runs with a Qt application (event loop for signals and
// coroutines) and with QStandardPaths in test mode, so nothing touches the
// real user's files.
int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
