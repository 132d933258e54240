#include "records/RecordCollection.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelto;

namespace {

struct Numbered
{
    QUuid id;
    int value = 0;
    bool operator==(const Numbered &) const = default;
};

} // namespace

// Snapshots are read on other threads (the store writer, the album passes)
// while the library edits its own list. An edit copies the chunk it changes,
// and a read of the old chunk must never write to it: readers of one chunk
// would then race one another.
TEST(RecordList, SnapshotsReadOnOtherThreadsWhileTheOwnerEdits)
{
    constexpr int kRecords = 4096;
    RecordCollection<Numbered> records;
    std::vector<QUuid> ids;
    for (int i = 0; i < kRecords; ++i) {
        ids.push_back(QUuid::createUuid());
        records.append({ids.back(), 0});
    }

    std::mutex publishing;
    RecordList<Numbered> published = records.list();
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                RecordList<Numbered> snapshot;
                {
                    std::lock_guard lock(publishing);
                    snapshot = published;
                }
                // Every round sets the whole list to one value; a snapshot
                // never mixes two rounds.
                const int round = snapshot.first().value;
                for (const Numbered &record : snapshot) {
                    if (record.value != round)
                        ++torn;
                }
                for (qsizetype i = 0; i < snapshot.size(); i += 97) {
                    if (snapshot.at(i).value != round)
                        ++torn;
                }
            }
        });
    }
    for (int round = 1; round <= 300; ++round) {
        for (const QUuid &id : ids)
            records.replace({id, round});
        std::lock_guard lock(publishing);
        published = records.list();
    }
    done = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(records.list().last().value, 300);
}
