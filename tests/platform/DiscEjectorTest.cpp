/*
 * Checks DiscEjector, which runs an eject program for a disc device name. The first two tests give
 * it a recording launcher in place of starting a process, so they see the program and argument
 * list it would use. The third runs a real script to show the argument reaches the program as one
 * word and that eject returns without waiting for it.
 */
#include "platform/DiscEjector.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using zelto::DiscEjector;

namespace {

struct Call
{
    QString program;
    QStringList arguments;
};

TEST(DiscEjectorTest, StartsEjectWithTheDevicePathAsOneArgument)
{
    std::vector<Call> calls;
    // The lambda stands in for starting the process and records each call it gets.
    const DiscEjector ejector(QStringLiteral("eject"), [&](const QString &program, const QStringList &arguments) {
        calls.push_back({program, arguments});
        return true;
    });
    EXPECT_TRUE(ejector.eject(QStringLiteral("sr0")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, QStringLiteral("eject"));
    // The bare name gets /dev/ in front and is passed as the single argument.
    EXPECT_EQ(calls[0].arguments, QStringList{QStringLiteral("/dev/sr0")});
    EXPECT_EQ(DiscEjector().program(), QStringLiteral("eject"));
}

TEST(DiscEjectorTest, StartsNothingForANameThatIsNotAPlainDeviceName)
{
    int calls = 0;
    const DiscEjector ejector(QStringLiteral("eject"), [&](const QString &, const QStringList &) {
        ++calls;
        return true;
    });
    // An empty name, paths, a trailing newline, a space, a shell separator, an option-like dash, a
    // parent step and a non-ASCII letter are all refused before any launch.
    for (const char *name : {"", "../sda", "/dev/sr0", "sr0\n", "sr 0", "sr0;reboot", "-a", "sr0/..", "s\u00e9"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ejector.eject(QString::fromUtf8(name)));
    }
    EXPECT_EQ(calls, 0);
    // Underscores and digits are allowed in a device name.
    EXPECT_TRUE(DiscEjector::isValidDeviceName(QStringLiteral("sr_10")));
}

TEST(DiscEjectorTest, RunsTheProgramDetachedWithoutAShell)
{
    // A stand-in for eject that records its arguments; its path holds a
    // space, which a shell command line would split.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("args"));
    const QString script = dir.filePath(QStringLiteral("fake eject"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes its argument count and first argument to a temporary file, then renames it
    // into place, so the wait below never reads a half-written record.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + record.toUtf8() + "\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const DiscEjector ejector(script);
    ASSERT_TRUE(ejector.eject(QStringLiteral("sr9")));
    // eject returns before the program ends, so the test waits up to 10 seconds for the record to
    // appear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 10000));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), QByteArray("1\n/dev/sr9\n"));

    // A program that can't be started makes eject return false.
    EXPECT_FALSE(DiscEjector(dir.filePath(QStringLiteral("missing"))).eject(QStringLiteral("sr9")));
}

} // namespace
