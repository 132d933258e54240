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

// Waits for the helper's next "saved" line.
bool nextSave(QProcess &helper)
{
    for (;;) {
        while (helper.canReadLine()) {
            if (helper.readLine().startsWith("saved"))
                return true;
        }
        if (!helper.waitForReadyRead(30000))
            return false;
    }
}

} // namespace

// A process killed while saving leaves either the old or the new file, each
// complete: never a cut-off or mixed one. The kill window is scaled to the
// save cycle measured on this machine, and the test proves that its kills
// land inside saves: a temporary file left behind means the process died
// while it was writing.
TEST(StoreCrash, LibraryFileIsCompleteAfterSigkillAtRandomMoments)
{
    TempAppData appData;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    const QString file = TempAppData::storePath(Library::Store::library);
    const QString folder = QFileInfo(appData.path(file)).absolutePath();

    // One save cycle of the helper here and now (slow builds, busy machines).
    qint64 cycleMs = 0;
    {
        QProcess helper;
        helper.start(QStringLiteral(ZELTO_STORE_KILL_HELPER), {appData.root()});
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(nextSave(helper));
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(nextSave(helper));
        ASSERT_TRUE(nextSave(helper));
        cycleMs = std::max<qint64>(timer.elapsed() / 2, 1);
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
        // Past the first save, then anywhere in the next two cycles.
        ASSERT_TRUE(nextSave(helper));
        QThread::msleep(rng.bounded(quint32(1), quint32(2 * cycleMs + 1)));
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
    RecordProperty("cycle_ms", int(cycleMs));
    RecordProperty("kills_inside_saves", killsInsideSaves);
    std::printf("save cycle %lld ms, %d of %d kills inside a save\n", static_cast<long long>(cycleMs),
                killsInsideSaves, rounds);
    EXPECT_EQ(roundsWithFile, rounds);
    EXPECT_GT(killsInsideSaves, rounds / 2);
    EXPECT_GE(lastGeneration, 0);
}
