#pragma once

#include "Error.h"
#include "library/RemovedTracks.h"
#include "records/ReconcileReport.h"
#include "records/RecordChanges.h"
#include "records/RecordCollection.h"
#include "records/RunControl.h"
#include "records/Track.h"
#include "records/TrackSignature.h"
#include "metadata/ArtworkFetcher.h"
#include "metadata/ReleaseCandidate.h"
#include "metadata/ServiceError.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "podcasts/Episode.h"
#include "podcasts/FeedEpisodes.h"
#include "podcasts/Podcast.h"
#include "podcasts/StoredEpisode.h"
#include "stores/StoreFileError.h"
#include "StoreLocations.h"
#include "sync/DeviceProfile.h"
#include "sync/DeviceSync.h"
#include "sync/SyncEngine.h"
#include "tags/ArtworkCache.h"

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

class LibraryWatch;
class StoreWriter;

// The one shared store: the library's collections, loaded once from the five
// store files at creation and written back whenever one changes. Lives on the
// GUI thread. Operations on the collections live in their own files
// (LibraryTrackOperations.cpp, LibraryPlaylistOperations.cpp, ...).
//
// Each collection is a RecordList: records are shared, so a change of one
// record costs that record, and a snapshot for the store writer costs
// nothing. Every change is published twice: the whole-list signal
// (tracksChanged, ...) and a row-level signal naming the ids added, removed
// and changed (trackRowsChanged, ...). Changes made inside a Batch are
// published once, when the outermost batch ends, with one save per store.
class Library : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl rootURL READ rootURL CONSTANT)
    // For C++ (each read converts the whole list); views use models fed by
    // the row-level signals.
    Q_PROPERTY(QList<zelto::Track> tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(QList<zelto::Playlist> playlists READ playlists NOTIFY playlistsChanged)
    Q_PROPERTY(QList<zelto::SmartPlaylist> smartPlaylists READ smartPlaylists NOTIFY smartPlaylistsChanged)
    Q_PROPERTY(QList<zelto::DeviceProfile> deviceProfiles READ deviceProfiles NOTIFY deviceProfilesChanged)
    Q_PROPERTY(QList<zelto::Podcast> podcasts READ podcasts NOTIFY podcastsChanged)
    Q_PROPERTY(QList<zelto::Episode> episodes READ episodes NOTIFY episodesChanged)
    Q_PROPERTY(QHash<QUuid, double> downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    // "library.json" was not taken in at start: see notOpenedWords().
    Q_PROPERTY(QString notOpenedWords READ notOpenedWords CONSTANT)
    Q_PROPERTY(bool tracksSavesDropped READ tracksSavesDropped CONSTANT)
    Q_PROPERTY(bool rootAvailable READ isRootAvailable NOTIFY rootAvailableChanged)
    Q_PROPERTY(bool rootAdoptable READ isRootAdoptable NOTIFY rootAvailableChanged)
    // Tracks whose files were missing when the folder came back, waiting
    // before they leave (LibraryWatch::setCatchUpRemovalHold()).
    Q_PROPERTY(int missingTrackCount READ missingTrackCount NOTIFY missingTrackCountChanged)
    // Those missing tracks are many (a whole folder, more than 1 % of the
    // library or 100 tracks): they leave only when the person says so.
    Q_PROPERTY(bool missingTracksNeedWord READ missingTracksNeedWord NOTIFY missingTrackCountChanged)
    // How many, where, and when they leave or that they wait for a word.
    Q_PROPERTY(QString missingTracksWords READ missingTracksWords NOTIFY missingTrackCountChanged)

public:
    enum class NoticeKind { liveUpdates, saving, libraryFolder, ownIDs, removedTracksForgotten };
    Q_ENUM(NoticeKind)
    // What the person can do about a notice, said by the window in its own
    // words: a rescan now, or a rescan until the trouble passes by itself.
    enum class NoticeRemedy { none, rescan, rescanMeanwhile };
    Q_ENUM(NoticeRemedy)

    // The five store files, in load order.
    using Store = StoreLocations::Store;
    static constexpr int storeCount = StoreLocations::storeCount;

    using StoreFileError = zelto::StoreFileError;

    // What the five store files held, and what became of any that could not
    // be read.
    struct StoreContents
    {
        RecordList<Track> tracks;
        QList<Playlist> playlists;
        QList<SmartPlaylist> smartPlaylists;
        QList<DeviceProfile> deviceProfiles;
        QList<Podcast> podcasts;
        QList<Episode> episodes;
        std::array<bool, storeCount> failedToLoad{};
        // A damaged file no copy could be made of: saves make one first.
        std::array<QString, storeCount> unreadablePath;
        // Where a copy of a damaged file's bytes was kept (the file itself
        // stays in place).
        std::array<QString, storeCount> movedAsidePath;
        // "removed-tracks.json" (RemovedTracks), read and indexed as the
        // stores are.
        RemovedTracks removedTracks;
        QString removedTracksLeftAloneWords;
        QString removedTracksKeptAs;
        QString removedTracksUnreadable;
        // Another program kept writing the file until the read gave up:
        // nothing was read from it, it was left as it is, and it is not
        // saved over in this run.
        std::array<bool, storeCount> keptChanging{};
        // Why a file was not opened and is left as it is, never saved over
        // in this run (it kept changing, stayed empty, is not a regular
        // file, or is larger than any store); "" for one opened or set aside.
        std::array<QString, storeCount> leftAloneWords;
        // storeFileIdentity() of the library file the tracks are exactly
        // the content of; empty when that is not sure (no file, a failed
        // read, or a file replaced while it was read).
        QByteArray libraryFileIdentity;
    };
    // Reads the five store files in order, on any thread. Never fails: a
    // missing file gives an empty collection, and so does one that cannot be
    // decoded, whose bytes are first copied aside as
    // "<name>.unreadable-<UTC time>" so the next save cannot destroy its
    // content; the file itself is never renamed. A file another program is
    // writing, or an empty one, is waited for (up to a deadline). Only
    // regular files within a size bound are opened, never blocking.
    [[nodiscard]] static StoreContents readStores();
    // The same, telling `waiting` in words for the window (from the reading
    // thread) when it waits for a file.
    [[nodiscard]] static StoreContents
    readStoresTellingWaits(const std::function<void(const QString &words)> &waiting);
    // "Zelto is waiting for another program to finish writing “library.json”."
    [[nodiscard]] static QString waitingWords(Store store);
    // Why a store that kept changing was not opened, for the window.
    [[nodiscard]] static QString keptChangingWords(Store store);
    // Reads and decodes the store's file at `path` as a start does, keeping
    // nothing; throws what the start's read would (the store checker's work).
    static void decodeStoreFile(Store store, const QString &path);
    // "library.json", "playlists.json", ...; nullopt for another name.
    [[nodiscard]] static QString storeName(Store store);
    [[nodiscard]] static std::optional<Store> storeNamed(const QString &name);

    // Reads the stores (readStores()) and starts from them.
    explicit Library(QUrl rootURL, QObject *parent = nullptr);
    // Starts from stores read earlier, by readStores() in this process with
    // no Library alive since.
    Library(QUrl rootURL, StoreContents stores, QObject *parent = nullptr);
    // Waits for pending store writes.
    ~Library() override;

    [[nodiscard]] const QUrl &rootURL() const { return m_rootURL; }
    // Read like a const QList and convert to one (episodes to a list of
    // Episode). Copy a RecordList to keep a snapshot (free); converting to
    // QList copies every record.
    [[nodiscard]] const RecordList<Track> &tracks() const { return m_trackRecords.list(); }
    [[nodiscard]] const RecordList<Playlist> &playlists() const { return m_playlistRecords.list(); }
    [[nodiscard]] const RecordList<SmartPlaylist> &smartPlaylists() const { return m_smartPlaylistRecords.list(); }
    [[nodiscard]] const RecordList<DeviceProfile> &deviceProfiles() const { return m_deviceProfileRecords.list(); }
    [[nodiscard]] const RecordList<Podcast> &podcasts() const { return m_podcastRecords.list(); }
    [[nodiscard]] const RecordList<StoredEpisode> &episodes() const { return m_episodeRecords.list(); }
    // The first record with the id, or null. Valid until the collection next
    // changes; copy what you keep.
    [[nodiscard]] const Track *findTrack(const QUuid &id) const { return m_trackRecords.find(id); }
    [[nodiscard]] const Playlist *findPlaylist(const QUuid &id) const { return m_playlistRecords.find(id); }
    [[nodiscard]] const SmartPlaylist *findSmartPlaylist(const QUuid &id) const
    {
        return m_smartPlaylistRecords.find(id);
    }
    [[nodiscard]] const DeviceProfile *findDeviceProfile(const QUuid &id) const
    {
        return m_deviceProfileRecords.find(id);
    }
    [[nodiscard]] const Podcast *findPodcast(const QUuid &id) const { return m_podcastRecords.find(id); }
    [[nodiscard]] const StoredEpisode *findEpisode(const QUuid &id) const { return m_episodeRecords.find(id); }
    [[nodiscard]] const QHash<QUuid, double> &downloadProgress() const { return m_downloadProgress; }
    // Embedded covers by track id, created empty with the library.
    [[nodiscard]] ArtworkCache &artworkCache() { return m_artworkCache; }

    // Groups changes: everything changed while a Batch (the outermost one)
    // lives is published when it ends, one whole-list signal and one
    // row-level signal per changed collection, and each changed store is
    // saved once. Reads inside see every change at once. Don't hold one
    // across a co_await: nothing is published until it ends.
    class Batch
    {
    public:
        explicit Batch(Library &library);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Library &m_library;
    };
    // Runs `changes` inside a Batch.
    template<typename F>
    void batch(F &&changes)
    {
        Batch scope(*this);
        std::forward<F>(changes)();
    }

    // Replace a whole collection. Publish and save on every call (some
    // operations save although nothing changed); the row-level signal names
    // the difference to the list before. Cost grows with the list: for a few
    // records use the single-record operations below.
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

    // Whether the track index and signature groups of a large library are
    // still being built on the pool after the start (trackLookupsBuilt() then).
    [[nodiscard]] bool isBuildingTrackLookups() const { return m_buildingTrackLookups; }
    // Whether a track is found by id without building the index first.
    [[nodiscard]] bool isTrackIndexed() const { return m_trackRecords.isIndexed(); }
    // Told on the writer's thread after each write of the library file: the
    // tracks it holds and its storeFileIdentity(). Set before any save.
    using TracksWritten = std::function<void(const RecordList<Track> &tracks, const QByteArray &fileIdentity)>;
    void setOnTracksWritten(TracksWritten told) { m_onTracksWritten = std::move(told); }

    // True when the store's file existed but could not be read or decoded
    // in this run (its collection then started empty).
    [[nodiscard]] bool storeFailedToLoad(Store store) const { return m_failedToLoad[size_t(store)]; }
    // The store's file kept changing until the read gave up (StoreContents::keptChanging).
    [[nodiscard]] bool storeKeptChanging(Store store) const { return m_keptChanging[size_t(store)]; }
    // Why the store's file was not opened and is left alone in this run,
    // for the window (StoreContents::leftAloneWords); "" when it was not.
    [[nodiscard]] QString leftAloneWords(Store store) const { return m_leftAloneWords[size_t(store)]; }
    // The same for "removed-tracks.json", and where a copy of it was kept
    // when it could not be decoded.
    [[nodiscard]] const QString &removedTracksLeftAloneWords() const { return m_removedTracksLeftAloneWords; }
    [[nodiscard]] const QString &removedTracksKeptAs() const { return m_removedTracksKeptAs; }
    // The tracks in memory are not the library's when "library.json" was
    // not taken in at start: work that treats a track missing from the list
    // as gone (a device sync's removals, organising, Scan & Reconcile) is
    // refused with this error.
    class LibraryNotOpenedError : public Error
    {
    public:
        explicit LibraryNotOpenedError(QString words) : m_words(std::move(words)) { }
        [[nodiscard]] QString message() const override { return m_words; }

    private:
        QString m_words;
    };
    // Why such work is refused in this run; "" when the library was opened.
    [[nodiscard]] QString notOpenedWords() const;
    // Throws LibraryNotOpenedError when notOpenedWords() says why.
    void requireOpened() const;
    // Saves of the tracks are dropped in this run (their file is left alone).
    [[nodiscard]] bool tracksSavesDropped() const;
    // The library root carries a hidden marker (".zelto-library") naming this
    // library, written when the library is set up, or at the first start
    // that finds the root holding its files. A root without it (a drive not
    // mounted: an empty mount point, or one holding only folders a download
    // made) or with another library's is not available: nothing is written
    // into it and nothing is removed.
    class RootUnavailableError : public Error
    {
    public:
        [[nodiscard]] QString message() const override;
    };
    static inline const QString rootMarkerName = QStringLiteral(".zelto-library");
    // Checks the root now; emits rootAvailableChanged on a change.
    Q_INVOKABLE bool checkRoot();
    // The same at a start or when the person asks ("Check Again"): a root
    // that lost its marker but holds most of the library's files is marked
    // again. When the person asks, a library of fewer than three tracks
    // with all of them in place is enough too.
    Q_INVOKABLE bool recheckRoot(bool personAsked = false);
    // What the root holds of the library's files, in words for the window.
    Q_INVOKABLE QString rootFindings() const;
    // The same before writing into the root: a library that never had a
    // root and holds nothing below it makes and marks its folder.
    bool prepareRoot();
    // What the last check found.
    [[nodiscard]] bool isRootAvailable() const { return m_rootAvailable; }
    // The root is a folder that names no library, and does not hold this
    // one's files (a root holding them takes its marker back by itself):
    // only the person can say it is the library's folder.
    [[nodiscard]] bool isRootAdoptable() const { return m_rootAdoptable; }
    // The person said so: marks the root as this library's. Whether the root is available now.
    Q_INVOKABLE bool adoptRoot();
    // prepareRoot(), throwing RootUnavailableError when it fails.
    void requireRoot();

    // Tracks that left because their files were gone, kept to be given back
    // when their files return. Change them through keepRemovedTracks() and
    // giveBackRemovedTracks() so they are saved.
    [[nodiscard]] const RemovedTracks &removedTracks() const { return m_removedTracks; }
    void keepRemovedTracks(const QList<Track> &tracks);
    // The new tracks among `tracks` whose files are removed tracks coming
    // back (RemovedTracks::takeBack()) become those tracks again, refreshed
    // from their files; never an id the library holds. Returns the ids so
    // replaced, old id to the one given back.
    QHash<QUuid, QUuid> giveBackRemovedTracks(QList<Track> &tracks);
    // Tracks whose files carry another track's id (copies made outside the
    // application) are given their own, written into their files off the
    // window's thread (only that tag changes; never into a file with more
    // than one name). Remembered in "own-id-writes.json" beside
    // "library.json" and tried again at each start of watching and each
    // Scan & Reconcile until written; files that could not be written are
    // named once in the ownIDs notice.
    void writeOwnIDs(const QList<QUuid> &ids);
    void retryOwnIDWrites();
    // The tracks whose own id is still to be written into their files.
    [[nodiscard]] const QSet<QUuid> &awaitingOwnID();
    // Whether writes started so far are still being made.
    [[nodiscard]] bool writingOwnIDs() const { return m_writingOwnIDs; }
    // "own-id-writes.json", beside "library.json".
    [[nodiscard]] static QString ownIDWritesPath();
    // Copies the bytes of a damaged file of ours beside it, as a damaged
    // store's are kept ("<name>.unreadable-<UTC time>"); "" when no copy
    // could be made.
    [[nodiscard]] static QString keepCopyOfDamaged(const QString &path);
    [[nodiscard]] int missingTrackCount() const;
    [[nodiscard]] bool missingTracksNeedWord() const;
    [[nodiscard]] QString missingTracksWords() const;
    // The person's word on the missing tracks: they leave now (kept to be
    // given back with their files), or they stay until Scan & Reconcile.
    Q_INVOKABLE void removeMissingTracks();
    Q_INVOKABLE void keepMissingTracks();

    // Where a copy of the store's unreadable file was kept in this run; "" when none was.
    [[nodiscard]] QString movedAsidePath(Store store) const { return m_movedAsidePath[size_t(store)]; }
    // Saves handed to the store's writer since creation; tests count saves
    // with it. Coalesced saves count here, once each.
    [[nodiscard]] int saveCount(Store store) const;
    // Writes the store's writer actually ran (after flush(): saveCount minus
    // the saves replaced by newer ones).
    [[nodiscard]] int writeCount(Store store) const;

    // Tracks (LibraryTrackOperations.cpp). Each change saves "library.json";
    // matching is by signature with a tolerance of 2.0 s.
    void addTrack(const Track &track);
    // Appends all, publishing and saving once.
    void addTracks(const QList<Track> &tracks);
    // Stores the track in place of the first one with its id, without
    // touching the file; false (nothing changes) when no track has the id.
    bool replaceTrack(const Track &track);
    // Edits the first track with the id in place: `edit` gets a copy and
    // must keep the id. False when no track has the id or the edit changed it.
    bool modifyTrack(const QUuid &id, const std::function<void(Track &)> &edit);
    // Removes every track with one of the ids; returns how many left. Saves
    // only when one did.
    qsizetype removeTracks(const QSet<QUuid> &ids);
    // Replaces the first track with a matching signature, keeping its id,
    // dateAdded and customTags; else the track with its id (the watcher may
    // have added its file under the id the file carries); appends when
    // neither is there. Returns the track as stored.
    Track addOrReplaceTrack(const Track &track);
    // Library tracks matching any of the signatures, in library order, once each.
    [[nodiscard]] QList<Track> existingTrack(const QList<TrackSignature> &matching) const;
    // Writes the edited tags into the file, then stores the track. Throws
    // TagWriter::WriteError; an id not in the library does nothing. A track
    // that left the library during the write is not added back; one whose
    // file was moved during the write keeps its new url. With a cover (as
    // files hold it, CoverPicture::forFiles) the tags and the cover are one
    // rewrite of the file, and the track and the artwork cache take the
    // cover as the file then holds it.
    QCoro::Task<> updateTrack(Track track, QByteArray cover = {});
    void removeTrack(const QUuid &id);

    // Files (LibraryFileOperations.cpp).
    // Moves every track's file into the layout below the root, one at a
    // time on the utility pool; failures leave the track where it was.
    QCoro::Task<> organizeFiles(RunControlPtr control = {});
    // New tracks for the audio files below the folder, tags read in
    // parallel. Throws FolderScanner::ScanError when the folder is missing,
    // not a folder or unreadable, and FileError when an entry cannot be
    // examined. Synchronous: callers run it on a pool.
    [[nodiscard]] static QList<Track> scanFolder(const QUrl &folder);
    [[nodiscard]] static QList<Track> scanAudioFiles(const QUrl &folder);
    // The ids of the removal candidates the user confirmed, from the report
    // shown: a track that went missing after the confirmation is never
    // removed unseen.
    struct ConfirmedRemovals
    {
        explicit ConfirmedRemovals(QSet<QUuid> ids) : ids(std::move(ids)) { }
        QSet<QUuid> ids;
    };
    // Scans the root and merges the result into tracks; missing tracks stay.
    // Throws what the scan throws, before anything changes, and
    // FolderScanner::ScanError (folderNotFound) when the root holds no entry
    // at all while tracks lie below it: a drive that is not mounted.
    // With a control: progress by file read, and a cancelled scan changes
    // nothing (its report is empty).
    QCoro::Task<ReconcileReport> scanAndReconcile(RunControlPtr control = {});
    // The same, and the missing tracks among the confirmed ids leave.
    QCoro::Task<ReconcileReport> scanAndReconcile(ConfirmedRemovals confirmed, RunControlPtr control = {});
    // Pure. With applyRemovals, the missing tracks leave the list: all of
    // them, or only those in confirmedRemovals when it is given. Tracks below
    // an unreadable folder are never missing. Who each scanned file is
    // follows TrackIdentity (a scanned id `existing` holds is the one its
    // file carries); a new one keeps its id unless `existing` or an earlier
    // new one holds it. The files at the places of the tracks in
    // `awaitingOwnID` are known to carry another id until theirs is written.
    // `madeAt` tells when a file was made (TrackIdentity::madeAt()).
    [[nodiscard]] static ReconcileResult reconcile(const QList<Track> &existing, const QList<Track> &scanned,
                                                   const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                                   const std::optional<QSet<QUuid>> &confirmedRemovals = std::nullopt,
                                                   const QStringList &unreadableFolders = {},
                                                   const QSet<QUuid> &awaitingOwnID = {},
                                                   const std::function<std::optional<qint64>(const QUrl &)> &madeAt = {});
    // The same over a snapshot of the library, as the changes it makes to it
    // (report as reconcile() gives it). Runs on any thread.
    [[nodiscard]] static ReconcilePlan reconcileDiff(const RecordList<Track> &snapshot, const QList<Track> &scanned,
                                                     const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                                     const std::optional<QSet<QUuid>> &confirmedRemovals = std::nullopt,
                                                     const QStringList &unreadableFolders = {},
                                                     const QSet<QUuid> &awaitingOwnID = {},
                                                   const std::function<std::optional<qint64>(const QUrl &)> &madeAt = {});
    // Applies a diff computed over `snapshot`, a copy of tracks() taken
    // earlier, with one publication and save (none when it is empty). When
    // the list changed since the snapshot, returns false and changes nothing,
    // unless `evenIfChanged`: then a record changed since keeps its newer
    // state, and a new file another change already added is not added again.
    bool applyReconcile(const RecordList<Track> &snapshot, const ReconcileDiff &diff, bool evenIfChanged);
    // A diff applied whole instead (what Scan & Reconcile does when many
    // records change, such as a folder's first one): made off the window's
    // thread to a working copy of the snapshot, then taken in at once, so
    // the window's thread pays no step per record. The new tracks whose files
    // are removed tracks coming back become those tracks, as
    // giveBackRemovedTracks() makes them.
    struct StagedReconcile
    {
        RecordList<Track> snapshot;
        RecordCollection<Track> tracks;     // the snapshot with the diff applied
        bool withGroups = false;
        RemovedTracks removedTracks;        // less those given back
        quint64 removedTracksVersion = 0;   // the library's when staging began
        QHash<QUuid, QUuid> givenBack;
        QList<Track> added;                 // the diff's new tracks, as given back
    };
    // On the window's thread: what staging needs of the library now.
    [[nodiscard]] std::shared_ptr<StagedReconcile> beginStaging(const RecordList<Track> &snapshot) const;
    // On any thread, with a diff computed over the staged snapshot.
    static void stageReconcile(StagedReconcile &staged, const ReconcileDiff &diff);
    // Back on the window's thread: takes the staged list in with one
    // publication and save, as applyReconcile() over an unchanged list would
    // leave it. False (nothing changes) when the tracks or the removed tracks
    // changed since beginStaging(), or a change of the tracks is unpublished;
    // `staged` then still holds its work, and otherwise what the library held.
    bool adoptStaged(StagedReconcile &staged);
    // Whether the merged track's descriptive metadata differs from the stored one.
    [[nodiscard]] static bool metadataDiffers(const Track &stored, const Track &merged);

    // Playlists (LibraryPlaylistOperations.cpp). A playlist is found by the
    // first record with its id; each change stamps the playlist's
    // dateModified and saves "playlists.json".
    Playlist createPlaylist(const QString &name);
    void deletePlaylist(const QUuid &id);
    void updatePlaylist(const Playlist &playlist);
    void addTrack(const QUuid &trackID, const QUuid &toPlaylist);
    // The music screen's "Add to Playlist" (LibraryBrowserOperations.cpp):
    // each id the playlist does not hold yet is appended in the given order,
    // with one publication and one save; returns how many were added.
    qsizetype addTracksToPlaylist(const QList<QUuid> &trackIDs, const QUuid &toPlaylist);
    // The ids of `trackIDs` that `held` does not hold, each once, in order
    // (any thread): what a long list adds, told apart off the window's thread.
    [[nodiscard]] static QList<QUuid> idsNotHeld(const QList<QUuid> &held, const QList<QUuid> &trackIDs);
    // Appends `adding`, told apart from `held` by idsNotHeld: at once while
    // the playlist still holds that very list of entries, else checked again.
    qsizetype addTracksToPlaylist(const QList<QUuid> &adding, const QUuid &toPlaylist, const QList<QUuid> &held);
    // Entries of a playlist (not tracks of the library). Positions count
    // every stored entry, dangling ones included. Any position out of range
    // (or a negative destination) changes nothing; a destination beyond the
    // end means the end.
    void removePlaylistEntry(qsizetype position, const QUuid &fromPlaylist);
    void moveTracks(const QUuid &inPlaylist, const QList<qsizetype> &fromOffsets, qsizetype toOffset);
    // Throws PlaylistExporter::WriteError; an unknown id writes nothing.
    void exportPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const;
    // Drops entries whose track left the library; skipped while the track
    // store failed to load in this run.
    void pruneDanglingPlaylistEntries();

    // Episodes and podcasts by id, as for tracks; each change saves
    // "podcasts.json".
    void addEpisodes(const QList<Episode> &episodes);
    bool replaceEpisode(const Episode &episode);
    bool modifyEpisode(const QUuid &id, const std::function<void(Episode &)> &edit);
    qsizetype removeEpisodes(const QSet<QUuid> &ids);
    bool replacePodcast(const Podcast &podcast);
    bool modifyPodcast(const QUuid &id, const std::function<void(Podcast &)> &edit);
    // Device profiles by id; each change saves "device_profiles.json".
    bool replaceDeviceProfile(const DeviceProfile &profile);

    // Smart playlists (same file); each change saves "smartplaylists.json".
    SmartPlaylist createSmartPlaylist(const QString &name);
    SmartPlaylist addSmartPlaylist(const SmartPlaylist &smartPlaylist);
    void deleteSmartPlaylist(const QUuid &id);
    void updateSmartPlaylist(const SmartPlaylist &smartPlaylist);
    // The library tracks the smart playlist matches now, in library order.
    [[nodiscard]] QList<Track> tracks(const SmartPlaylist &smartPlaylist) const;
    void exportSmartPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const;

    // Artwork and album re-fetch (LibraryArtworkOperations.cpp). None of
    // the artwork operations throws; every failure is absorbed per track.
    struct MissingArtworkSummary
    {
        int fetchedCount = 0;
        int totalMissing = 0;
        // The run stopped early: the first lookups reached no service, or
        // the person cancelled. What was found by then is kept.
        bool serviceUnreachable = false;
        bool cancelled = false;
        // Tracks whose file did not take the picture found (read-only,
        // damaged tag): they keep what they had, and are not counted.
        QList<QUuid> notSaved = {};
        QString firstNotSavedReason = {};
        bool operator==(const MissingArtworkSummary &) const = default;
    };
    struct ArtworkApplySummary
    {
        int appliedCount = 0;
        QList<QUuid> notSaved;
        QString firstNotSavedReason;
        bool operator==(const ArtworkApplySummary &) const = default;
    };
    struct AlbumRefetchSummary
    {
        int matchedCount = 0;
        int totalCount = 0;
        bool artworkFetched = false;
        bool operator==(const AlbumRefetchSummary &) const = default;
    };
    enum class AlbumRefetchErrorKind { networkError, noMatchFound };
    class AlbumRefetchError : public ServiceError<AlbumRefetchError, AlbumRefetchErrorKind>
    {
    public:
        using ServiceError::ServiceError;
        [[nodiscard]] QString message() const override;
    };
    // Tracks without a picture in memory, in the cache or in their file, in
    // library order. Files are only probed: no picture is kept.
    QCoro::Task<QList<Track>> tracksMissingArtwork();
    // With a control: progress by track, and a cancel stops before the next.
    QCoro::Task<MissingArtworkSummary> fetchMissingArtwork(RunControlPtr control = {});
    QCoro::Task<MissingArtworkSummary> refetchAllArtwork(RunControlPtr control = {});
    // Puts one picture on the given tracks, in memory, cache and files. Every
    // artwork operation stores the picture as files hold it (JPEG or PNG,
    // CoverPicture::forFiles) and drops one that is no picture.
    // A track whose file does not take the picture keeps what it had, in
    // memory and in the cache, and is named in the summary.
    QCoro::Task<ArtworkApplySummary> applyArtwork(ArtworkFetcher::ArtworkResult artwork, QSet<QUuid> toTracks);
    // Throws MusicBrainzReleaseLookup::LookupError (noMatchFound) only.
    QCoro::Task<std::vector<ReleaseCandidate>> searchReleaseCandidates(QString artist, QString album,
                                                                       std::optional<QString> groupHint);
    // Throws AlbumRefetchError, or another error of the release lookup unchanged.
    QCoro::Task<AlbumRefetchSummary> refetchAlbum(QList<Track> tracks, QString releaseID);

    // Podcasts (LibraryPodcastOperations.cpp). Records are found by id, and
    // found again after every wait; each change saves "podcasts.json".
    // subscribe and refreshPodcast throw RSSParser::ParseError;
    // downloadEpisode throws EpisodeDownloader::DownloadError or FileError.
    // subscribe throws AlreadySubscribedError for a feed address the library
    // holds (findPodcastByFeed), before the fetch and again after it;
    // refreshPodcast throws it (moved) when the feed now comes from another
    // subscribed podcast's feed, and changes nothing.
    QCoro::Task<Podcast> subscribe(QUrl feedURL);
    class AlreadySubscribedError : public Error
    {
    public:
        explicit AlreadySubscribedError(QString title, bool moved = false) : m_title(std::move(title)), m_moved(moved) { }
        [[nodiscard]] QString message() const override;
        [[nodiscard]] bool moved() const { return m_moved; }

    private:
        QString m_title;
        bool m_moved = false;
    };
    // The subscribed podcast with this feed address, compared as
    // FeedAddress keys, or whose feed was last fetched from it after redirects.
    [[nodiscard]] const Podcast *findPodcastByFeed(const QUrl &feedURL) const;
    // A match by guid, else by address, takes the fetched texts, duration
    // and address; the rest is appended. One publication and one save.
    // Here and now; a refresh works its merge out on a pool thread and
    // applies it here.
    void mergeEpisodes(const QList<Episode> &fetched, const QUuid &podcastID);
    // Returns when the podcast's automatic downloads have ended too.
    QCoro::Task<> refreshPodcast(Podcast podcast);
    // Refreshes the podcasts held when called, a few at a time. A refresh
    // still running after a while gives its place to the next one and goes
    // on beside it, so hung or trickling feeds never hold the others back.
    // A failure is logged, handed to onFailure (with the podcast's place in
    // the list) and passed over.
    using RefreshFailure = std::function<void(qsizetype place, const Podcast &, const std::exception &)>;
    QCoro::Task<> refreshAllPodcasts(RefreshFailure onFailure = {});
    void unsubscribe(const Podcast &podcast);
    void setPlayed(const QUuid &episodeID, bool played);
    void deleteDownload(const QUuid &episodeID);
    void setAutoDownloadRule(const PodcastAutoDownloadRule &rule, const Podcast &podcast);
    // Newest publishDate first; equal dates keep their stored order.
    [[nodiscard]] QList<Episode> episodes(const Podcast &podcast) const;
    // The same order over a copy of episodes() (each id's first record),
    // for a pool thread: the copy shares the records and holds still. Each
    // comes with its place among the podcast's episodes in stored order.
    struct PlacedEpisode
    {
        const StoredEpisode *record;
        qsizetype place;
    };
    [[nodiscard]] static std::vector<PlacedEpisode> newestFirst(const RecordList<StoredEpisode> &episodes,
                                                                const QUuid &podcastID);
    QCoro::Task<> downloadEpisode(QUuid episodeID);
    // Whether this process runs the episode's download (a stored
    // "downloading" without one can never finish).
    [[nodiscard]] bool isDownloadRunning(const QUuid &episodeID) const;
    // Why the episode's last download failed, in words for the window ("The
    // disk is full. “Ep 1.mp3” couldn’t be saved."); "" when it did not
    // fail. Kept with the episode, so a restart keeps it.
    [[nodiscard]] QString downloadFailure(const QUuid &episodeID) const;
    QCoro::Task<> applyAutoDownloadRule(Podcast podcast);
    // "<root>/Podcasts": downloads go below it, and episode files are only
    // ever deleted there.
    [[nodiscard]] QString podcastsFolder() const;
    // Where a podcast's episodes are saved: its folder below podcastsFolder(),
    // or podcastsFolder() itself for a title that leaves no name.
    [[nodiscard]] QString episodeFolder(const QUuid &podcastID) const;

    // Live folder watching: the window's calls, handed to the library's
    // watch (LibraryWatch.cpp), which holds the rest. `latency` is in seconds.
    void startWatching(double latency = 1.0);
    void stopWatching();
    [[nodiscard]] LibraryWatch &watch() const { return *m_watch; }
    // An import marks a file from before its move into the library until its
    // track is added; batches pass over it meanwhile, so the file never
    // becomes two tracks. Counted: every begin needs its end.
    void beginPlacingFile(const QUrl &url);
    void endPlacingFile(const QUrl &url);
    // Groups of tracks that sound alike (DuplicateFinder); never throws.
    QCoro::Task<QList<QList<Track>>> findDuplicates(float threshold);
    // Device profiles (LibraryDeviceOperations.cpp). A profile is found by
    // the first record with its id; each change saves "device_profiles.json".
    DeviceProfile addDeviceProfile(const QString &name, const QString &rootPath);
    void updateDeviceProfile(const DeviceProfile &profile);
    void deleteDeviceProfile(const QUuid &id);
    void addTracks(const QSet<QUuid> &trackIDs, const QUuid &toDevice);
    void removeTracks(const QSet<QUuid> &trackIDs, const QUuid &fromDevice);
    // The podcast's downloaded episodes, newest first, unless the profile
    // switched the podcast off.
    [[nodiscard]] QList<Episode> episodesToSync(const Podcast &podcast, const DeviceProfile &profile) const;
    // Copies the episodes to sync of every podcast below the device root
    // and deletes the episode files no one wants, on a pool. Throws
    // SyncEngine::SyncError for a profile that may not be synced,
    // DeviceWriteError naming the episode and the cause, FileError.
    // Given `rootDevice` (the file system the sync's diff found the root on),
    // a root now on another one (an unplugged player's empty mount folder)
    // fails with "The device was disconnected." and nothing is written.
    // Locked items are skipped; `done` (when given) says what was added,
    // removed and skipped, also after a failure.
    QCoro::Task<> syncPodcasts(QString toPath, DeviceProfile profile, std::optional<quint64> rootDevice = std::nullopt,
                               std::shared_ptr<SyncEngine::Outcome> done = {});
    // A sync of one device (sync/DeviceSync) over the library as it stands:
    // what it would do, worked out on a pool (the episodes only when the
    // profile syncs podcasts; a refusal and nothing else while
    // notOpenedWords() says why)...
    [[nodiscard]] QCoro::Task<std::shared_ptr<DeviceSync::Plan>> planDeviceSync(DeviceProfile profile) const;
    // ...and the sync of a diff planned earlier, with the music as the
    // library is now and the episodes as they are when their part begins.
    QCoro::Task<SyncEngine::Outcome> syncDevice(SyncEngine &engine, SyncDiff diff, DeviceProfile profile,
                                                SyncEngine::ProgressFunction progress,
                                                std::shared_ptr<SyncEngine::Outcome> done = {},
                                                std::stop_token stop = {});

    // Store locations (StoreLocations); the overrides are its own, named
    // here too for the tests that set them.
    [[nodiscard]] static QUrl libraryURL() { return StoreLocations::libraryURL(); }
    [[nodiscard]] static QUrl playlistsURL() { return StoreLocations::playlistsURL(); }
    [[nodiscard]] static QUrl smartPlaylistsURL() { return StoreLocations::smartPlaylistsURL(); }
    [[nodiscard]] static QUrl deviceProfilesURL() { return StoreLocations::deviceProfilesURL(); }
    [[nodiscard]] static QUrl podcastsURL() { return StoreLocations::podcastsURL(); }
    [[nodiscard]] static QUrl storeURL(Store store) { return StoreLocations::storeURL(store); }

    static inline std::optional<QUrl> &libraryURLOverride = StoreLocations::libraryURLOverride;
    static inline std::optional<QUrl> &playlistsURLOverride = StoreLocations::playlistsURLOverride;
    static inline std::optional<QUrl> &smartPlaylistsURLOverride = StoreLocations::smartPlaylistsURLOverride;
    static inline std::optional<QUrl> &deviceProfilesURLOverride = StoreLocations::deviceProfilesURLOverride;
    static inline std::optional<QUrl> &podcastsURLOverride = StoreLocations::podcastsURLOverride;

    // Replace the store's whole file atomically, creating its folder first.
    // Synchronous; throw StoreFileError or StoreCodecError and leave the old
    // file untouched on failure. The setters above call them off the GUI
    // thread.
    static void saveTracks(const QList<Track> &tracks);
    static void saveTrackRecords(const RecordList<Track> &tracks);
    static void savePlaylists(const QList<Playlist> &playlists);
    static void saveSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists);
    static void saveDeviceProfiles(const QList<DeviceProfile> &profiles);
    static void savePodcasts(const QList<Podcast> &podcasts, const QList<Episode> &episodes);
    static void savePodcastRecords(const RecordList<Podcast> &podcasts, const RecordList<StoredEpisode> &episodes);

Q_SIGNALS:
    void trackLookupsBuilt();
    // Row-level: emitted with every publication that changed ids (before the
    // whole-list signal of the same collection), never with an empty change.
    void trackRowsChanged(const zelto::RecordChanges &changes);
    void playlistRowsChanged(const zelto::RecordChanges &changes);
    void smartPlaylistRowsChanged(const zelto::RecordChanges &changes);
    void deviceProfileRowsChanged(const zelto::RecordChanges &changes);
    void podcastRowsChanged(const zelto::RecordChanges &changes);
    void episodeRowsChanged(const zelto::RecordChanges &changes);

    void tracksChanged();
    void playlistsChanged();
    void smartPlaylistsChanged();
    void deviceProfilesChanged();
    void podcastsChanged();
    void episodesChanged();
    void downloadProgressChanged();
    void rootAvailableChanged();
    void missingTrackCountChanged();
    // Plain words for the person about the library, one notice per kind:
    // new words replace that kind's notice only, and "" says it is resolved.
    // Live updates: each trouble once while watching, and a word when
    // watching resumes. Saving: a store's file could not be written ("Your
    // changes couldn’t be saved: the disk is full."), once while saves keep
    // failing, resolved when they all work again. Library folder: work
    // refused because the folder is not available, resolved when it is.
    void notice(zelto::Library::NoticeKind kind, const QString &words,
                zelto::Library::NoticeRemedy remedy = zelto::Library::NoticeRemedy::none);

private:
    enum class Collection { tracks, playlists, smartPlaylists, deviceProfiles, podcasts, episodes };
    static constexpr int collectionCount = 6;

    // Marks the collection for publication and its store for a save, and
    // publishes now unless a batch is open.
    void changed(Collection collection);
    void publishPending();
    void makeTrackRoomSoon();
    void buildTrackLookupsAhead();
    QCoro::Task<MissingArtworkSummary> fetchArtwork(QList<Track> targets, RunControlPtr control);
    // giveBackRemovedTracks() over any list, found in by `find`; saves nothing.
    static QHash<QUuid, QUuid> giveBack(RemovedTracks &removed, QList<Track> &tracks,
                                        const std::function<const Track *(const QUuid &)> &find);

    template<typename List, typename Decode>
    static List loadList(Store store, Decode decode, StoreContents &into,
                         const std::function<void(const QString &words)> &waiting, QByteArray *identity = nullptr);
    enum class MarkAgain { no, yes, evenFew };
    bool examineRoot(bool mayCreate, MarkAgain markAgain);
    // Records the new places of files an organise moved but never saved.
    void completeInterruptedMoves();
    // Drops the organise journal once "library.json" is proved written.
    void forgetMovesOnceSaved();
    static void loadRemovedTracks(StoreContents &into, const std::function<void(const QString &words)> &waiting);
    bool readyToSave(Store store);
    void scheduleSave(Store store, std::function<void()> job);
    void saveLater(Store store);
    struct PodcastState;  // LibraryPodcastOperations.cpp
    PodcastState &podcastState() const;
    QCoro::Task<bool> landingDone(QUuid podcastID);
    // A podcast's episodes land (or a merge into it is planned) from
    // beginLanding to endLanding. Meanwhile podcasts.json is saved once, when
    // the last landing ends (at flush(), or after a few seconds at most),
    // not once for every slice.
    void beginLanding(const QUuid &podcastID);
    void endLanding(const QUuid &podcastID);
    [[nodiscard]] bool isLanding() const;
    // A podcast's episodes came, went, or changed what a merge matches and
    // compares (to all podcasts: a whole list replaced).
    void noteEpisodeChange(const QUuid &podcastID);
    void noteEpisodeChangeToAll();
    void holdPodcastSave();
    void submitPodcastSave();
    QCoro::Task<bool> mergeOffThread(FeedEpisodes fetched, QUuid podcastID, std::function<void()> alongside);
    // Runs apply(from, to) over [0, steps) in slices; see the definition.
    QCoro::Task<bool> landInSlices(QUuid podcastID, qsizetype steps, std::function<void(qsizetype, qsizetype)> apply);
    void failStaleDownloads();
    bool mayDeleteEpisodeFiles();

    QUrl m_rootURL;
    // Grouped by signature: adding a rip or asking whether a track is held
    // costs the tracks of that signature, not the library.
    RecordCollection<Track> m_trackRecords{&TrackSignature::keyHash};
    RecordCollection<Playlist> m_playlistRecords;
    RecordCollection<SmartPlaylist> m_smartPlaylistRecords;
    RecordCollection<DeviceProfile> m_deviceProfileRecords;
    RecordCollection<Podcast> m_podcastRecords;
    RecordCollection<StoredEpisode> m_episodeRecords;
    // Read-only views for the operation files; change through the
    // collections above (or the setters) so every change is published.
    const RecordList<Track> &m_tracks = m_trackRecords.list();
    const RecordList<Playlist> &m_playlists = m_playlistRecords.list();
    const RecordList<SmartPlaylist> &m_smartPlaylists = m_smartPlaylistRecords.list();
    const RecordList<DeviceProfile> &m_deviceProfiles = m_deviceProfileRecords.list();
    const RecordList<Podcast> &m_podcasts = m_podcastRecords.list();
    const RecordList<StoredEpisode> &m_episodes = m_episodeRecords.list();
    QHash<QUuid, double> m_downloadProgress;
    int m_batchDepth = 0;
    bool m_makingTrackRoom = false;
    bool m_buildingTrackLookups = false;
    std::array<bool, collectionCount> m_unpublished{};
    ArtworkCache m_artworkCache;

    std::array<bool, storeCount> m_failedToLoad{};
    std::array<bool, storeCount> m_keptChanging{};
    std::array<QString, storeCount> m_leftAloneWords;
    // A store whose unreadable file could not be copied aside: saves retry
    // the copy and are dropped until it succeeds.
    std::array<QString, storeCount> m_unreadablePath;
    std::array<QString, storeCount> m_movedAsidePath;
    // The id the root's marker must hold; null until the library has one.
    QUuid m_rootID;
    bool m_rootAvailable = false;
    bool m_rootAdoptable = false;
    std::array<std::unique_ptr<StoreWriter>, storeCount> m_writers;
    void saveRemovedTracks();
    QCoro::Task<> runOwnIDWrites();
    void saveOwnIDWrites();
    std::optional<QSet<QUuid>> m_awaitingOwnID;  // read on first use
    bool m_writingOwnIDs = false;
    bool m_ownIDWritesAgain = false;
    QSet<QUuid> m_ownIDFailuresSaid;
    RemovedTracks m_removedTracks;
    QString m_removedTracksLeftAloneWords;
    QString m_removedTracksKeptAs;
    QString m_removedTracksUnreadable;
    std::unique_ptr<StoreWriter> m_removedTracksWriter;
    TracksWritten m_onTracksWritten;
    mutable std::shared_ptr<PodcastState> m_podcastState;
    // A save of podcasts.json waits for the landings to end.
    bool m_podcastSaveHeld = false;
    quint64 m_podcastSaveHolds = 0;

    // The watch appends the tracks of new files itself: their pictures reach
    // the cache once its slice is published.
    friend class LibraryWatch;
    // Last: it stops watching before anything else here goes.
    std::unique_ptr<LibraryWatch> m_watch;
};

} // namespace zelto
