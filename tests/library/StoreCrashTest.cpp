/*
 * Repeatedly starts a helper process on a fresh app data root, kills it with SIGKILL after a
 * random delay, and checks the library store file it leaves behind. Each surviving file must
 * decode to 20000 tracks that share one bpm value, so a partly written or mixed file fails the
 * test.
 */
#include "library/StoreCodec.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

using namespace zelto;
using zelto::test::TempAppData;

// A process killed while saving leaves either the old or the new file, each
// complete: never a cut-off or mixed one.
TEST(StoreCrash, LibraryFileIsCompleteAfterSigkillAtRandomMoments)
{
    TempAppData appData;
    // The seed goes into every failure message, so a failing kill timing can be replayed.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    const QString file = TempAppData::storePath(Library::Store::library);
    int roundsWithFile = 0;
    qint64 lastGeneration = -1;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        QProcess helper;
        helper.start(QStringLiteral(ZELTO_STORE_KILL_HELPER), {appData.root()});
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(helper.waitForReadyRead(30000));
        // The upper bound is exclusive, so the kill lands 1 to 399 ms after the helper's first
        // output.
        QThread::msleep(rng.bounded(1, 400));
        helper.kill(); // SIGKILL
        ASSERT_TRUE(helper.waitForFinished());

        if (!QFileInfo::exists(appData.path(file)))
            continue; // killed before the first save finished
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
    EXPECT_GT(roundsWithFile, 20);
    EXPECT_GE(lastGeneration, 0);
}
