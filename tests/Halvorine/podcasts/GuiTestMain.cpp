#include "Concurrency.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdio>

// As tests/TestMain.cpp, with a GUI application: show notes are read by
// Qt's text document, which needs fonts.
int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    // Listing the tests at build time runs this too, without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As tests/TestMain.cpp: work a test left running ends before the exit.
    if (!zelto::finishPoolWork(std::chrono::minutes(1)))
        std::fprintf(stderr, "work on the thread pools did not end within a minute\n");
    return result;
}
