#include "shell/SingleInstance.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <future>

#include <sys/wait.h>
#include <unistd.h>

using namespace zelto;

// A second start hands over to the running one, which raises its window;
// with nobody answering it says so; the lock of a process that died is
// taken over, and the next start after a clean exit is the primary again.
TEST(SingleInstance, aSecondStartHandsOverOrIsRefused)
{
    QTemporaryDir folder;
    {
        SingleInstance first(folder.path());
        ASSERT_TRUE(first.isPrimary());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        SingleInstance second(folder.path());
        EXPECT_FALSE(second.isPrimary());
        // The running one answers from its event loop, here this thread's.
        auto handedOver = std::async(std::launch::async, [&second] { return second.handOver(); });
        EXPECT_TRUE(raised.wait(10000));
        EXPECT_TRUE(handedOver.get());
    }
    {
        SingleInstance again(folder.path());
        EXPECT_TRUE(again.isPrimary());
    }

    // A holder that listens for nobody: no hand-over.
    {
        QLockFile holder(folder.filePath(QStringLiteral(".zelto-instance.lock")));
        ASSERT_TRUE(holder.tryLock(0));
        SingleInstance late(folder.path());
        EXPECT_FALSE(late.isPrimary());
        EXPECT_FALSE(late.handOver(500));
    }

    // A holder that died without letting go.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile held(folder.filePath(QStringLiteral(".zelto-instance.lock")));
        ::_exit(held.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(QFile::exists(folder.filePath(QStringLiteral(".zelto-instance.lock"))));
    SingleInstance after(folder.path());
    EXPECT_TRUE(after.isPrimary());
}

// What a lock file holds never keeps a start out: empty (a full disk, or a
// kill between its creation and its text), garbage, or naming a process
// that died or one that lives on but holds no lock (its pid reused). Only a
// live holder of the lock does.
TEST(SingleInstance, aLockFileNobodyHoldsIsTakenOverWhateverItHolds)
{
    const QByteArray contents[] = {
        "",
        "\x01\xff\xfe not a lock\n",
        "999999999\nhalvorine\nsomewhere\n",
        "1\nhalvorine\nsomewhere\n",
    };
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.toStdString());
        QTemporaryDir folder;
        const QString lock = folder.filePath(QStringLiteral(".zelto-instance.lock"));
        {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        SingleInstance first(folder.path());
        EXPECT_TRUE(first.isPrimary());
        SingleInstance second(folder.path());
        EXPECT_FALSE(second.isPrimary());
    }
}

// A lock that cannot be taken for another reason than a live holder (its
// name taken by a folder, a folder that may not be written) lets no start
// open the library, so two can never run on one library; the window says
// why in words of its own.
TEST(SingleInstance, aLockThatCannotBeTakenOpensNoLibrary)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder)> spoil;
        const char *says;
    };
    const Case cases[] = {
        {"a folder in its place",
         [](const QString &folder) { ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral(".zelto-instance.lock"))); },
         "is a folder"},
        {"a folder that may not be written",
         [](const QString &folder) { ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner)); },
         "isn’t allowed to write"},
        {"a lock file that may not be opened, in a folder that may be written",
         [](const QString &folder) {
             const QString lock = folder + QStringLiteral("/.zelto-instance.lock");
             QFile file(lock);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             ASSERT_TRUE(QFile::setPermissions(lock, {}));
         },
         "isn’t allowed to open “"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Halvorine"));
        ASSERT_TRUE(QDir().mkpath(folder));
        test::runUnprivileged({dir.path()}, [&] {
            c.spoil(folder);
            SingleInstance first(folder);
            SingleInstance second(folder);
            for (const SingleInstance *start : {&first, &second}) {
                EXPECT_FALSE(start->isPrimary());
                EXPECT_TRUE(start->failed());
                EXPECT_TRUE(start->failureMessage().contains(QString::fromUtf8(c.says)))
                    << start->failureMessage().toStdString();
                EXPECT_TRUE(start->failureMessage().startsWith(QStringLiteral("Halvorine can’t open the library")));
            }
        });
    }

    // A lock taken normally is no failure.
    QTemporaryDir dir;
    SingleInstance normal(dir.path());
    EXPECT_TRUE(normal.isPrimary());
    EXPECT_FALSE(normal.failed());
    EXPECT_TRUE(normal.failureMessage().isEmpty());
}
