#include "records/RecordCollection.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <functional>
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

void PrintTo(const Numbered &record, std::ostream *out)
{
    *out << record.value;
}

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

namespace {

size_t bySeven(const Numbered &record)
{
    return size_t(record.value % 7);
}

QList<Numbered> numbered(int from, int count)
{
    QList<Numbered> records;
    for (int i = from; i < from + count; ++i)
        records.append({QUuid::createUuidV5(QUuid(), QString::number(i)), i});
    return records;
}

// Two collections that should hold the same: records, order, lookups by id
// and by group, and the publication they owe.
void expectSame(RecordCollection<Numbered> &made, RecordCollection<Numbered> &reference)
{
    ASSERT_EQ(made.list().toList(), reference.list().toList());
    for (const Numbered &record : reference.list()) {
        ASSERT_TRUE(made.find(record.id));
        EXPECT_EQ(*made.find(record.id), *reference.find(record.id));
    }
    for (size_t group = 0; group < 7; ++group) {
        const auto all = [](const Numbered &) { return true; };
        const QList<const Numbered *> a = made.findInGroups({group}, all);
        const QList<const Numbered *> b = reference.findInGroups({group}, all);
        ASSERT_EQ(a.size(), b.size()) << group;
        for (qsizetype i = 0; i < a.size(); ++i)
            EXPECT_EQ(*a[i], *b[i]);
    }
    // Ids leave in the order of a set: only which ones is meaningful.
    const auto sortedRemovals = [](RecordChanges changes) {
        std::sort(changes.removed.begin(), changes.removed.end());
        return changes;
    };
    const RecordChanges a = sortedRemovals(made.takeChanges());
    const RecordChanges b = sortedRemovals(reference.takeChanges());
    EXPECT_EQ(a.added, b.added);
    EXPECT_EQ(a.removed, b.removed);
    EXPECT_EQ(a.changed, b.changed);
    EXPECT_EQ(a.reordered, b.reordered);
    EXPECT_FALSE(a.isEmpty());
}

} // namespace

// Many records changed at once (appended whole, removed in one pass, or
// changed on a working copy that is then taken in) leave the collection and
// its next publication as the same changes made one record at a time do,
// also when more changes follow before that publication.
TEST(RecordCollection, ChangesMadeWholeEqualTheSameMadeOneByOne)
{
    const QList<Numbered> base = numbered(0, 6000);
    const QList<Numbered> arriving = numbered(100000, 5000);
    QList<Numbered> few = numbered(200000, 40);
    few.append(base[17]);   // an id held already: its first record stays the one found
    few.append(few[3]);     // and one given twice
    QSet<QUuid> leaving;
    for (int i = 0; i < 6000; i += 6)
        leaving.insert(base[i].id);
    for (int i = 3000; i < 3600; ++i)   // whole chunks too
        leaving.insert(base[i].id);

    struct Case
    {
        const char *name;
        bool grouped;
        std::function<void(RecordCollection<Numbered> &)> oneByOne;
        std::function<void(RecordCollection<Numbered> &)> whole;
        std::function<void(RecordCollection<Numbered> &)> after;
    };
    const auto appendEach = [](const QList<Numbered> &records) {
        return [records](RecordCollection<Numbered> &c) {
            for (const Numbered &record : records)
                c.append(record);
        };
    };
    const auto appendAll = [](const QList<Numbered> &records) {
        return [records](RecordCollection<Numbered> &c) { c.append(records); };
    };
    const auto removeEach = [leaving](RecordCollection<Numbered> &c) {
        for (const QUuid &id : leaving)
            c.remove({id});
    };
    const auto removeAll = [leaving](RecordCollection<Numbered> &c) { c.remove(leaving); };
    const auto thenMore = [&](RecordCollection<Numbered> &c) {
        c.modify(arriving[10].id, [](Numbered &n) { n.value = -1; });
        c.remove({arriving[11].id, base[1].id});
        c.append({QUuid::createUuidV5(QUuid(), QStringLiteral("later")), 7});
    };
    const std::vector<Case> cases{
        {"many appended", false, appendEach(arriving), appendAll(arriving), {}},
        {"many appended, grouped", true, appendEach(arriving), appendAll(arriving), {}},
        {"many appended, then more", true, appendEach(arriving), appendAll(arriving), thenMore},
        {"a few appended, ids held", true, appendEach(few), appendAll(few), thenMore},
        {"many removed, grouped", true, removeEach, removeAll, {}},
        {"many removed, then more", false, removeEach, removeAll, thenMore},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordCollection<Numbered> reference(&bySeven);
        RecordCollection<Numbered> made(&bySeven);
        for (RecordCollection<Numbered> *collection : {&reference, &made}) {
            collection->load(RecordList<Numbered>::fromList(base));
            if (c.grouped)
                (void)collection->findInGroups({0}, [](const Numbered &) { return false; });
        }
        c.oneByOne(reference);
        c.whole(made);
        if (c.after) {
            c.after(reference);
            c.after(made);
        }
        expectSame(made, reference);
    }
}

// A working copy changed on another thread is taken in whole, with the
// publication the same changes made here would have, as long as the
// collection did not change meanwhile.
TEST(RecordCollection, AWorkingCopyIsTakenInOnlyOverTheListItWasMadeFrom)
{
    const QList<Numbered> base = numbered(0, 3000);
    const QList<Numbered> arriving = numbered(100000, 5000);
    const auto mixed = [&](RecordCollection<Numbered> &c) {
        for (int i = 0; i < 3000; i += 300)
            c.replace({base[i].id, -i});
        QSet<QUuid> leaving;
        for (int i = 1; i < 3000; i += 50)
            leaving.insert(base[i].id);
        c.remove(leaving);
        c.moveToEnd({base[2].id, base[4].id});
        c.append(arriving);
    };
    const auto arrivalsOnly = [&](RecordCollection<Numbered> &c) { c.append(arriving); };
    for (const bool grouped : {false, true})
    for (const bool onlyArrivals : {false, true}) {
        SCOPED_TRACE(testing::Message() << "grouped " << grouped << ", only arrivals " << onlyArrivals);
        const auto changes = onlyArrivals ? std::function(arrivalsOnly) : std::function(mixed);
        RecordCollection<Numbered> reference(&bySeven);
        RecordCollection<Numbered> live(&bySeven);
        for (RecordCollection<Numbered> *collection : {&reference, &live}) {
            collection->load(RecordList<Numbered>::fromList(base));
            if (grouped)
                (void)collection->findInGroups({0}, [](const Numbered &) { return false; });
        }
        changes(reference);

        const RecordList<Numbered> snapshot = live.list();
        RecordCollection<Numbered> copy = live.workingCopy(snapshot);
        std::thread([&] {
            changes(copy);
            copy.prepareToAdopt(live.isGrouped());
        }).join();

        ASSERT_TRUE(live.adopt(copy, snapshot));
        EXPECT_EQ(copy.list().toList(), base) << "the copy keeps what the collection held";
        if (grouped) {
            // More changes before the publication.
            for (RecordCollection<Numbered> *collection : {&reference, &live}) {
                collection->modify(arriving[0].id, [](Numbered &n) { n.value = -7; });
                collection->remove({base[3].id, arriving[1].id});
            }
        }
        expectSame(live, reference);
    }

    // An edit landing meanwhile, even one published since: the copy is not taken in.
    RecordCollection<Numbered> live(&bySeven);
    live.load(RecordList<Numbered>::fromList(base));
    const RecordList<Numbered> snapshot = live.list();
    RecordCollection<Numbered> copy = live.workingCopy(snapshot);
    copy.append(arriving);
    copy.prepareToAdopt(false);
    live.replace({base[5].id, 5555});
    (void)live.takeChanges();
    EXPECT_FALSE(live.adopt(copy, snapshot));
    EXPECT_EQ(live.find(base[5].id)->value, 5555);
    EXPECT_EQ(live.list().size(), base.size());
    EXPECT_FALSE(live.hasChanges());
}
