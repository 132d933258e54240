#pragma once

#include "Error.h"
#include "library/Track.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "sync/DeviceProfile.h"
#include "sync/SyncDiff.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

namespace zelto {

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
    // serial queue. Throws SyncError, FileError or Transcoder::TranscodeError;
    // what was done before a failure stays on the device.
    QCoro::Task<> sync(SyncDiff diff, DeviceProfile profile, QList<Playlist> playlists,
                       QList<SmartPlaylist> smartPlaylists, QList<Track> tracks, QUrl libraryRoot,
                       ProgressFunction progress);

    // The same, blocking on the calling thread.
    void syncNow(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
                 const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
                 const ProgressFunction &progress);

    // One ".m3u8" per playlist and smart playlist the profile takes, with
    // paths relative to the playlists folder; failures are dropped.
    static void exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                                const QUrl &libraryRoot);

private:
    void admit();
    void run(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
             const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks, const QUrl &libraryRoot,
             const ProgressFunction &progress);

    std::atomic<bool> m_syncing{false};
};

} // namespace zelto
