#include "stores/StoreCodec.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

using namespace zelto;
using zelto::test::TempAppData;

namespace {

QStringList temporariesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".zelto-*")}, QDir::Files | QDir::Hidden);
}

// Waits for the helper's next line starting with `word` ("saving", "saved").
bool nextLine(QProcess &helper, const QByteArray &word)
{
    for (;;) {
        while (helper.canReadLine()) {
            if (helper.readLine().startsWith(word + ' '))
                return true;
        }
        if (!helper.waitForReadyRead(30000))
            return false;
    }
}

} // namespace

// A process killed while saving leaves either the old or the new file, each
// complete: never a cut-off or mixed one. Each kill lands at a random moment
// of a save, as long as saves take on this machine, and the test proves that
// its kills land inside saves: a temporary file left behind means the
// process died while it was writing. (A kill just after a save, or before
// the next one has made its file, leaves none; a machine that stalls the
// helper makes more of those, which only the bound below allows for.)
TEST(StoreCrash, LibraryFileIsCompleteAfterSigkillAtRandomMoments)
{
    TempAppData appData;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    const QString file = TempAppData::storePath(Library::Store::library);
    const QString folder = QFileInfo(appData.path(file)).absolutePath();

    // How long one save of the helper takes here and now (slow builds, busy machines).
    qint64 saveMs = 0;
    {
        QProcess helper;
        helper.start(QStringLiteral(ZELTO_STORE_KILL_HELPER), {appData.root()});
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(nextLine(helper, "saved"));
        QElapsedTimer timer;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(nextLine(helper, "saving"));
            timer.start();
            ASSERT_TRUE(nextLine(helper, "saved"));
            saveMs += timer.elapsed();
        }
        saveMs = std::max<qint64>(saveMs / 2, 1);
        helper.kill();
        helper.waitForFinished();
        for (const QString &name : temporariesIn(folder))
            QFile::remove(folder + u'/' + name);
    }

    const int rounds = 30;
    int roundsWithFile = 0;
    int killsInsideSaves = 0;
    qint64 lastGeneration = -1;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        QProcess helper;
        helper.start(QStringLiteral(ZELTO_STORE_KILL_HELPER), {appData.root()});
        ASSERT_TRUE(helper.waitForStarted());
        // Past the first save, then anywhere inside the next one.
        ASSERT_TRUE(nextLine(helper, "saved"));
        ASSERT_TRUE(nextLine(helper, "saving"));
        QThread::msleep(rng.bounded(quint32(saveMs)));
        helper.kill(); // SIGKILL
        ASSERT_TRUE(helper.waitForFinished());

        const QStringList left = temporariesIn(folder);
        EXPECT_LE(left.size(), 1);
        if (!left.isEmpty())
            ++killsInsideSaves;
        for (const QString &name : left)
            QFile::remove(folder + u'/' + name);

        ASSERT_TRUE(QFileInfo::exists(appData.path(file)));
        const QByteArray bytes = appData.read(file);
        ++roundsWithFile;
        QList<Track> tracks;
        ASSERT_NO_THROW(tracks = StoreCodec::decodeTracks(bytes));
        ASSERT_EQ(tracks.size(), 20000);
        const qint64 generation = tracks.first().bpm.value_or(-1);
        for (const Track &t : tracks)
            ASSERT_EQ(t.bpm, generation);
        lastGeneration = generation;
    }
    RecordProperty("save_ms", int(saveMs));
    RecordProperty("kills_inside_saves", killsInsideSaves);
    std::printf("save %lld ms, %d of %d kills inside a save\n", static_cast<long long>(saveMs), killsInsideSaves,
                rounds);
    EXPECT_EQ(roundsWithFile, rounds);
    EXPECT_GE(killsInsideSaves, rounds / 3);
    EXPECT_GE(lastGeneration, 0);
}
