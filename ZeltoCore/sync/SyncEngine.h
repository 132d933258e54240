#pragma once

#include "Error.h"
#include "records/Track.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "sync/DeviceProfile.h"
#include "sync/SyncDiff.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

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

    class SyncError : public Error
    {
    public:
        // profileRefused: the profile or its device folder may not be synced
        // (the reason is the message).
        enum class Kind { alreadySyncing, profileRefused };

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
    // device was disconnected."): a marker, removal or playlist file that
    // cannot be written fails the sync. What was done before a failure
    // stays on the device. A track whose name the device refuses is
    // skipped and the sync goes on: the result holds one text per skipped
    // track.
    QCoro::Task<QStringList> sync(SyncDiff diff, DeviceProfile profile, QList<Playlist> playlists,
                       QList<SmartPlaylist> smartPlaylists, QList<Track> tracks, QUrl libraryRoot,
                       ProgressFunction progress);

    // The same, blocking on the calling thread.
    QStringList syncNow(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
                 const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
                 const ProgressFunction &progress);

    // One ".m3u8" per playlist and smart playlist the profile takes, with
    // paths relative to the playlists folder; failures are dropped.
    static void exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                                const QUrl &libraryRoot);
    // The same into an open device whose names compare case-blind or not;
    // `placed` holds where this sync put tracks (those win over a new
    // reckoning). Every file is tried, and each one not written gives a text
    // naming it and the cause.
    [[nodiscard]] static QStringList exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                                     const QList<SmartPlaylist> &smartPlaylists,
                                                     const QList<Track> &tracks, const QUrl &libraryRoot,
                                                     const DeviceWriter &device, bool foldCase,
                                                     const QHash<QUuid, QUrl> &placed = {});

private:
    void admit();
    QStringList run(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
             const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
             const ProgressFunction &progress);

    std::atomic<bool> m_syncing{false};
};

} // namespace zelto
