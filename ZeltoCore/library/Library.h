#pragma once

#include "Error.h"
#include "library/ArtworkCache.h"
#include "library/ReconcileReport.h"
#include "library/Track.h"
#include "library/TrackSignature.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"
#include "sync/DeviceProfile.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zelto {

class StoreWriter;

// The one shared store: the library's collections, loaded once from the five
// store files at creation and written back whenever one changes. Lives on the
// GUI thread. Operations on the collections live in their own files
// (LibraryTrackOperations.cpp, LibraryPlaylistOperations.cpp, ...) and end by
// calling the setter of the collection they changed, which publishes it and
// hands it to that store's writer.
class Library : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl rootURL READ rootURL CONSTANT)
    Q_PROPERTY(QList<zelto::Track> tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(QList<zelto::Playlist> playlists READ playlists NOTIFY playlistsChanged)
    Q_PROPERTY(QList<zelto::SmartPlaylist> smartPlaylists READ smartPlaylists NOTIFY smartPlaylistsChanged)
    Q_PROPERTY(QList<zelto::DeviceProfile> deviceProfiles READ deviceProfiles NOTIFY deviceProfilesChanged)
    Q_PROPERTY(QList<zelto::Podcast> podcasts READ podcasts NOTIFY podcastsChanged)
    Q_PROPERTY(QList<zelto::Episode> episodes READ episodes NOTIFY episodesChanged)
    Q_PROPERTY(QHash<QUuid, double> downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    // The five store files, in load order.
    enum class Store { library, playlists, smartPlaylists, deviceProfiles, podcasts };
    static constexpr int storeCount = 5;

    // A save that could not create the store's folder or write its file.
    class StoreFileError : public Error
    {
    public:
        enum class Kind { folderNotCreated, writeFailed, readFailed };
        StoreFileError(Kind kind, QString path, QString reason)
            : m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason))
        {
        }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const QString &path() const { return m_path; }
        [[nodiscard]] const QString &reason() const { return m_reason; }
        [[nodiscard]] QString message() const override;

    private:
        Kind m_kind;
        QString m_path;
        QString m_reason;
    };

    // Loads the five store files in order. Never fails: a missing file gives
    // an empty collection, and so does one that cannot be read or decoded,
    // which is first moved aside as "<name>.unreadable-<UTC time>" so the
    // next save cannot destroy its content.
    explicit Library(QUrl rootURL, QObject *parent = nullptr);
    // Waits for pending store writes.
    ~Library() override;

    [[nodiscard]] const QUrl &rootURL() const { return m_rootURL; }
    [[nodiscard]] const QList<Track> &tracks() const { return m_tracks; }
    [[nodiscard]] const QList<Playlist> &playlists() const { return m_playlists; }
    [[nodiscard]] const QList<SmartPlaylist> &smartPlaylists() const { return m_smartPlaylists; }
    [[nodiscard]] const QList<DeviceProfile> &deviceProfiles() const { return m_deviceProfiles; }
    [[nodiscard]] const QList<Podcast> &podcasts() const { return m_podcasts; }
    [[nodiscard]] const QList<Episode> &episodes() const { return m_episodes; }
    [[nodiscard]] const QHash<QUuid, double> &downloadProgress() const { return m_downloadProgress; }
    // Embedded covers by track id, created empty with the library.
    [[nodiscard]] ArtworkCache &artworkCache() { return m_artworkCache; }

    // Publish a collection and save its store in the background, on every
    // call: some operations save although nothing changed. Pass the new list
    // by value: the hand-off to the writer is O(1).
    void setTracks(QList<Track> tracks);
    void setPlaylists(QList<Playlist> playlists);
    void setSmartPlaylists(QList<SmartPlaylist> smartPlaylists);
    void setDeviceProfiles(QList<DeviceProfile> profiles);
    void setPodcasts(QList<Podcast> podcasts);
    void setEpisodes(QList<Episode> episodes);
    // One save of "podcasts.json" for a change to both lists.
    void setPodcastsAndEpisodes(QList<Podcast> podcasts, QList<Episode> episodes);
    // Never stored; emits only on change.
    void setDownloadProgress(QHash<QUuid, double> progress);

    // Waits until every save handed to the writers so far is on disk (or has
    // failed and been dropped). Also runs at application quit.
    void flush();

    // True when the store's file existed but could not be read or decoded
    // in this run (its collection then started empty).
    [[nodiscard]] bool storeFailedToLoad(Store store) const { return m_failedToLoad[size_t(store)]; }
    // Saves handed to the store's writer since creation; tests count saves
    // with it. Coalesced saves count here, once each.
    [[nodiscard]] int saveCount(Store store) const;
    // Writes the store's writer actually ran (after flush(): saveCount minus
    // the saves replaced by newer ones).
    [[nodiscard]] int writeCount(Store store) const;

    // Tracks (LibraryTrackOperations.cpp). Each change saves "library.json";
    // matching is by signature with a tolerance of 2.0 s.
    void addTrack(const Track &track);
    // Replaces the first track with a matching signature, keeping its id,
    // dateAdded and customTags; appends when none matches. Returns the track
    // as stored.
    Track addOrReplaceTrack(const Track &track);
    // Library tracks matching any of the signatures, in library order, once each.
    [[nodiscard]] QList<Track> existingTrack(const QList<TrackSignature> &matching) const;
    // Writes the edited tags into the file, then stores the track. Throws
    // TagWriter::WriteError; an id not in the library does nothing. A track
    // that left the library during the write is not added back; one whose
    // file was moved during the write keeps its new url.
    QCoro::Task<> updateTrack(Track track);
    void removeTrack(const QUuid &id);

    // Files (LibraryFileOperations.cpp).
    // Moves every track's file into the layout below the root, one at a
    // time on the utility pool; failures leave the track where it was.
    QCoro::Task<> organizeFiles();
    // New tracks for the audio files below the folder, tags read in
    // parallel. Throws FolderScanner::ScanError when the folder is missing,
    // not a folder or unreadable, and FileError when an entry cannot be
    // examined. Synchronous: callers run it on a pool.
    [[nodiscard]] static QList<Track> scanFolder(const QUrl &folder);
    [[nodiscard]] static QList<Track> scanAudioFiles(const QUrl &folder);
    // Scans the root and merges the result into tracks. With applyRemovals,
    // only missing tracks whose ids are in confirmedRemovals leave (pass the
    // ids of the removedCandidates of the report the user confirmed), so a
    // track that went missing after the confirmation is never removed
    // unseen. Throws what the scan throws, before anything changes.
    QCoro::Task<ReconcileReport> scanAndReconcile(bool applyRemovals, QSet<QUuid> confirmedRemovals = {});
    // Pure. With applyRemovals, the missing tracks leave the list: all of
    // them, or only those in confirmedRemovals when it is given.
    [[nodiscard]] static ReconcileResult reconcile(const QList<Track> &existing, const QList<Track> &scanned,
                                                   const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                                   const std::optional<QSet<QUuid>> &confirmedRemovals = std::nullopt);
    // Whether the merged track's descriptive metadata differs from the stored one.
    [[nodiscard]] static bool metadataDiffers(const Track &stored, const Track &merged);

    // Playlists (LibraryPlaylistOperations.cpp). A playlist is found by the
    // first record with its id; each change stamps the playlist's
    // dateModified and saves "playlists.json".
    Playlist createPlaylist(const QString &name);
    void deletePlaylist(const QUuid &id);
    void updatePlaylist(const Playlist &playlist);
    void addTrack(const QUuid &trackID, const QUuid &toPlaylist);
    // Positions count every stored entry, dangling ones included. Any
    // position out of range (or a negative destination) changes nothing; a
    // destination beyond the end means the end.
    void removeTrack(qsizetype position, const QUuid &fromPlaylist);
    void moveTracks(const QUuid &inPlaylist, const QList<qsizetype> &fromOffsets, qsizetype toOffset);
    // Throws PlaylistExporter::WriteError; an unknown id writes nothing.
    void exportPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const;
    // Drops entries whose track left the library; skipped while the track
    // store failed to load in this run.
    void pruneDanglingPlaylistEntries();

    // Smart playlists (same file); each change saves "smartplaylists.json".
    SmartPlaylist createSmartPlaylist(const QString &name);
    SmartPlaylist addSmartPlaylist(const SmartPlaylist &smartPlaylist);
    void deleteSmartPlaylist(const QUuid &id);
    void updateSmartPlaylist(const SmartPlaylist &smartPlaylist);
    // The library tracks the smart playlist matches now, in library order.
    [[nodiscard]] QList<Track> tracks(const SmartPlaylist &smartPlaylist) const;
    void exportSmartPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const;

    // Store locations: the override when set, else the path below
    // QStandardPaths::GenericDataLocation. Set overrides before creating a
    // Library (tests do, through TempAppData).
    [[nodiscard]] static QUrl libraryURL();
    [[nodiscard]] static QUrl playlistsURL();
    [[nodiscard]] static QUrl smartPlaylistsURL();
    [[nodiscard]] static QUrl deviceProfilesURL();
    [[nodiscard]] static QUrl podcastsURL();
    [[nodiscard]] static QUrl storeURL(Store store);

    static inline std::optional<QUrl> libraryURLOverride;
    static inline std::optional<QUrl> playlistsURLOverride;
    static inline std::optional<QUrl> smartPlaylistsURLOverride;
    static inline std::optional<QUrl> deviceProfilesURLOverride;
    static inline std::optional<QUrl> podcastsURLOverride;

    // Replace the store's whole file atomically, creating its folder first.
    // Synchronous; throw StoreFileError or StoreCodecError and leave the old
    // file untouched on failure. The setters above call them off the GUI
    // thread.
    static void saveTracks(const QList<Track> &tracks);
    static void savePlaylists(const QList<Playlist> &playlists);
    static void saveSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists);
    static void saveDeviceProfiles(const QList<DeviceProfile> &profiles);
    static void savePodcasts(const QList<Podcast> &podcasts, const QList<Episode> &episodes);

Q_SIGNALS:
    void tracksChanged();
    void playlistsChanged();
    void smartPlaylistsChanged();
    void deviceProfilesChanged();
    void podcastsChanged();
    void episodesChanged();
    void downloadProgressChanged();

private:
    template<typename T, typename Decode>
    QList<T> loadList(Store store, Decode decode);
    void loadPodcastStore();
    void moveAside(Store store, const QString &path);
    bool readyToSave(Store store);
    void scheduleSave(Store store, std::function<void()> job);
    void savePodcastStoreLater();

    QUrl m_rootURL;
    QList<Track> m_tracks;
    QList<Playlist> m_playlists;
    QList<SmartPlaylist> m_smartPlaylists;
    QList<DeviceProfile> m_deviceProfiles;
    QList<Podcast> m_podcasts;
    QList<Episode> m_episodes;
    QHash<QUuid, double> m_downloadProgress;
    ArtworkCache m_artworkCache;

    std::array<bool, storeCount> m_failedToLoad{};
    // A store whose unreadable file could not be moved aside: saves retry
    // the move and are dropped until it succeeds.
    std::array<QString, storeCount> m_unreadablePath;
    std::array<std::unique_ptr<StoreWriter>, storeCount> m_writers;
};

} // namespace zelto
