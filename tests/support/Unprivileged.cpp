#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::test {

namespace {

constexpr uid_t kNobody = 65534;

// Handed to "nobody", who may then change permissions there as an owner does.
void openToEveryone(const QString &path)
{
    const auto open = [](const QString &entry, bool folder) {
        const QByteArray native = QFile::encodeName(entry);
        (void)::lchown(native.constData(), kNobody, kNobody);
        ::chmod(native.constData(), folder ? 0777 : 0666);
    };
    open(path, true);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            open(info.filePath(), info.isDir());
    }
}

[[noreturn]] void finishChild(const QStringList &sharedPaths, int code)
{
    // The parent shows the child's standard error: the failures go there.
    if (const auto *test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        const ::testing::TestResult *result = test->result();
        for (int i = 0; i < result->total_part_count(); ++i) {
            const auto &part = result->GetTestPartResult(i);
            if (part.failed())
                std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                             part.message());
        }
    }
    std::fflush(nullptr);
    // The saved user id is still root: take it back to clean up, since the
    // child never runs the destructors of the test's temporary folders.
    if (::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0) {
        for (const QString &path : sharedPaths) {
            openToEveryone(path);
            QDir(path).removeRecursively();
        }
    }
    std::_Exit(code);
}

} // namespace

void runUnprivileged(const QStringList &sharedPaths, const std::function<void()> &body)
{
    if (::geteuid() != 0) {
        body();
        return;
    }
    for (const QString &path : sharedPaths)
        openToEveryone(path);
    // The child runs the test again from its start and never runs the
    // destructors of the temporary folders it makes on the way: they go in a
    // folder of this process's, removed with them here.
    QTemporaryDir childTemp;
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray previousTemp = qgetenv("TMPDIR");
    if (childTemp.isValid()) {
        ::chmod(QFile::encodeName(childTemp.path()).constData(), 01777);
        qputenv("TMPDIR", QFile::encodeName(childTemp.path()));
    }
    const auto restoreTemp = qScopeGuard([&] {
        if (hadTemp)
            qputenv("TMPDIR", previousTemp);
        else
            qunsetenv("TMPDIR");
    });
    // A fresh process, not a fork of this one: pool threads started so far
    // would not exist in a forked child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Effective and real ids only: without root's effective
            // capabilities permissions apply as to anyone else.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, 0) != 0
                || ::setresuid(kNobody, kNobody, 0) != 0 || ::geteuid() == 0) {
                std::fprintf(stderr, "could not drop privileges\n");
                finishChild(sharedPaths, 3);
            }
            try {
                body();
            } catch (const std::exception &error) {
                std::fprintf(stderr, "exception: %s\n", error.what());
                finishChild(sharedPaths, 2);
            } catch (...) {
                std::fprintf(stderr, "exception\n");
                finishChild(sharedPaths, 2);
            }
            finishChild(sharedPaths, ::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace zelto::test
