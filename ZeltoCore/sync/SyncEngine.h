#pragma once

#include "Error.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "sync/DeviceProfile.h"
#include "sync/SyncDiff.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

namespace zelto {

class DeviceWriter;

// Carries out the music part of a sync: marks the device folder, deletes the
// files the diff lists, copies or transcodes the tracks it lists, then writes
// the playlist files. One sync at a time in the process.
class SyncEngine
{
public:
    struct Progress
    {
        qint64 total = 0;
        qint64 completed = 0;
        QString currentItem;

        bool operator==(const Progress &) const = default;
    };

    // What a sync did: removals and additions carried out, and one text per
    // item the device refused (a name it would not take, a locked file).
    struct Outcome
    {
        qint64 removed = 0;
        qint64 added = 0;
        QStringList skipped;

        bool operator==(const Outcome &) const = default;
    };

    class SyncError : public Error
    {
    public:
        // profileRefused: the profile or its device folder may not be synced
        // (the reason is the message); cancelled: stopped on request.
        enum class Kind { alreadySyncing, profileRefused, cancelled };

        explicit SyncError(Kind kind, QString reason = {}) : m_kind(kind), m_reason(std::move(reason)) { }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const QString &reason() const { return m_reason; }
        [[nodiscard]] QString message() const override;

    private:
        Kind m_kind;
        QString m_reason;
    };

    // Called on the engine's worker thread, in order; the caller moves the
    // value to its own thread.
    using ProgressFunction = std::function<void(const Progress &)>;

    SyncEngine() = default;
    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    // The process's one engine.
    static SyncEngine &shared();

    [[nodiscard]] bool isSyncing() const { return m_syncing.load(); }

    // Admits the sync at once (or throws alreadySyncing) and runs it on a
    // worker thread; transcodes go one at a time through the transcoder's
    // serial queue. Every write goes relative to the device folder opened
    // once, after the device was found on a removable volume the volume
    // monitors list ("The device isn’t connected." otherwise). Throws
    // SyncError or DeviceWriteError (naming the item and the cause, or "The
    // device was disconnected."): a marker or playlist file that cannot be
    // written, or a device that refuses every write, fails the sync. What
    // was done before a failure stays on the device, and `done` (when
    // given) says how much that was. A track whose name the device refuses,
    // and a file or folder it keeps locked, are skipped, said once each by
    // the track's title, left unmarked in the list, and the sync goes on. Before anything on the device changes, the device's list of
    // copies stops vouching for each name the sync removes or writes and
    // names those it writes as being written; a list that cannot be written
    // (locked, or something else in its place) stops the sync there, with
    // nothing changed. Each file written is read back from the device and
    // compared with what was written before the list vouches for it; one
    // that differs is removed and said by its track, like a refused name,
    // and the sync goes on. The list is brought up to
    // date, also after a failure. Working copies of ours the diff found that no
    // write of this process is making (an interrupted sync's) are removed. A stop asked for through `stop` is heeded before each
    // removal, each addition and the playlist files, and fails the sync with
    // SyncError cancelled, the list of copies written.
    QCoro::Task<Outcome> sync(SyncDiff diff, DeviceProfile profile, QList<Playlist> playlists,
                              QList<SmartPlaylist> smartPlaylists, QList<Track> tracks, QUrl libraryRoot,
                              ProgressFunction progress, std::shared_ptr<Outcome> done = {},
                              std::stop_token stop = {});
    // The same from the library's snapshots, which become lists on the
    // worker thread. Everything given is let go there too, so a diff and a
    // library of 100,000 are never freed on the caller's thread.
    QCoro::Task<Outcome> sync(SyncDiff diff, DeviceProfile profile, RecordList<Playlist> playlists,
                              RecordList<SmartPlaylist> smartPlaylists, RecordList<Track> tracks, QUrl libraryRoot,
                              ProgressFunction progress, std::shared_ptr<Outcome> done = {},
                              std::stop_token stop = {});

    // The same, blocking on the calling thread.
    Outcome syncNow(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
                    const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
                    const ProgressFunction &progress, Outcome *done = nullptr, std::stop_token stop = {});

    // One ".m3u8" per playlist and smart playlist the profile takes, with
    // paths relative to the playlists folder; failures are dropped.
    static void exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                                const QUrl &libraryRoot);
    // The same into an open device whose names compare case-blind or not;
    // `placed` holds where this sync put tracks (those win over a new
    // reckoning); the tracks of `unplaced` are named only where a file is
    // at their place (an older copy the device kept). Every file is tried,
    // and each one not written gives a text naming it and the cause.
    [[nodiscard]] static QStringList exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                                     const QList<SmartPlaylist> &smartPlaylists,
                                                     const QList<Track> &tracks, const QUrl &libraryRoot,
                                                     const DeviceWriter &device, bool foldCase,
                                                     const QHash<QUuid, QUrl> &placed = {},
                                                     const QSet<QUuid> &unplaced = {});

private:
    void admit();
    template<typename Playlists, typename SmartPlaylists, typename Tracks>
    QCoro::Task<Outcome> start(SyncDiff diff, DeviceProfile profile, Playlists playlists,
                               SmartPlaylists smartPlaylists, Tracks tracks, QUrl libraryRoot,
                               ProgressFunction progress, std::shared_ptr<Outcome> done, std::stop_token stop);
    void run(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
             const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
             const ProgressFunction &progress, Outcome &done, const std::stop_token &stop);

    std::atomic<bool> m_syncing{false};
};

} // namespace zelto
