#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardPaths>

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
    return RUN_ALL_TESTS();
}
