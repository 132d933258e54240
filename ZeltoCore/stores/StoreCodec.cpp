// The small stores: playlists, smart playlists, device profiles, podcasts
// and their episodes.
#include "StoreJson.h"

#include <QIODevice>

namespace zelto {

namespace {

using namespace storejson;

// ---- Playlist and SmartPlaylist ----------------------------------------

constexpr std::array<std::string_view, 5> kPlaylistKeys{"id", "name", "trackIDs", "dateCreated", "dateModified"};

Playlist decodePlaylist(const Value &object)
{
    const Fields f(object, kPlaylistKeys, "playlist");
    Playlist p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.name = readString(required(f[1], "name"), "name");
    p.trackIDs = readUuidList(required(f[2], "trackIDs"), "trackIDs");
    p.dateCreated = readDouble(required(f[3], "dateCreated"), "dateCreated");
    p.dateModified = readDouble(required(f[4], "dateModified"), "dateModified");
    return p;
}

void encodePlaylist(JsonWriter &w, const Playlist &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("trackIDs");
    w.StartArray();
    for (const QUuid &id : p.trackIDs)
        w.uuid(id);
    w.EndArray();
    w.key("dateCreated", p.dateCreated);
    w.key("dateModified", p.dateModified);
    w.EndObject();
}

constexpr std::array<std::string_view, 7> kSmartPlaylistKeys{
    "id", "name", "filterArtists", "filterGenres", "filterDecades", "dateCreated", "dateModified"};

SmartPlaylist decodeSmartPlaylist(const Value &object)
{
    const Fields f(object, kSmartPlaylistKeys, "smart playlist");
    SmartPlaylist p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.name = readString(required(f[1], "name"), "name");
    for (const Value &e : readArray(required(f[2], "filterArtists"), "filterArtists").GetArray())
        p.filterArtists.insert(readString(e, "filterArtists"));
    for (const Value &e : readArray(required(f[3], "filterGenres"), "filterGenres").GetArray())
        p.filterGenres.insert(readString(e, "filterGenres"));
    for (const Value &e : readArray(required(f[4], "filterDecades"), "filterDecades").GetArray())
        p.filterDecades.insert(readInt(e, "filterDecades"));
    p.dateCreated = readDouble(required(f[5], "dateCreated"), "dateCreated");
    p.dateModified = readDouble(required(f[6], "dateModified"), "dateModified");
    return p;
}

void encodeSmartPlaylist(JsonWriter &w, const SmartPlaylist &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("filterArtists");
    w.StartArray();
    for (const QString &s : p.filterArtists)
        w.string(s);
    w.EndArray();
    w.key("filterGenres");
    w.StartArray();
    for (const QString &s : p.filterGenres)
        w.string(s);
    w.EndArray();
    w.key("filterDecades");
    w.StartArray();
    for (qint64 d : p.filterDecades)
        w.integer(d);
    w.EndArray();
    w.key("dateCreated", p.dateCreated);
    w.key("dateModified", p.dateModified);
    w.EndObject();
}

// ---- DeviceProfile -----------------------------------------------------

enum DeviceKey {
    dId, dName, dRootPath, dSyncScope, dPlaylistIDs, dSmartPlaylistIDs, dManualTrackIDs, dOutputFormat,
    dTranscodeBitrate, dFolderStructure, dSyncPlaylists, dSyncPodcasts, dPodcastConfigs, dMusicFolder,
    dPodcastsFolder, dPlaylistsFolder, dCount
};
constexpr std::array<std::string_view, dCount> kDeviceKeys{
    "id", "name", "rootPath", "syncScope", "playlistIDs", "smartPlaylistIDs", "manualTrackIDs", "outputFormat",
    "transcodeBitrate", "folderStructure", "syncPlaylists", "syncPodcasts", "podcastConfigs", "musicFolder",
    "podcastsFolder", "playlistsFolder"};

DeviceProfile decodeDeviceProfile(const Value &object)
{
    const Fields f(object, kDeviceKeys, "device profile");
    const auto req = [&f](DeviceKey k) -> const Value & { return required(f[k], kDeviceKeys[k]); };
    DeviceProfile p;
    p.id = readUuid(req(dId), "id");
    p.name = readString(req(dName), "name");
    p.rootPath = readString(req(dRootPath), "rootPath");
    p.syncScope = readEnum(req(dSyncScope), "syncScope", &syncScopeFromString);
    p.playlistIDs = readUuidList(req(dPlaylistIDs), "playlistIDs");
    if (present(f[dSmartPlaylistIDs]))
        p.smartPlaylistIDs = readUuidList(*f[dSmartPlaylistIDs], "smartPlaylistIDs");
    if (present(f[dManualTrackIDs]))
        p.manualTrackIDs = readUuidList(*f[dManualTrackIDs], "manualTrackIDs");
    p.outputFormat = readEnum(req(dOutputFormat), "outputFormat", &outputFormatFromString);
    p.transcodeBitrate = readInt(req(dTranscodeBitrate), "transcodeBitrate");
    p.folderStructure = readEnum(req(dFolderStructure), "folderStructure", &folderStructureFromString);
    p.syncPlaylists = readBool(req(dSyncPlaylists), "syncPlaylists");
    p.syncPodcasts = readBool(req(dSyncPodcasts), "syncPodcasts");
    if (present(f[dPodcastConfigs])) {
        // A map keyed by UUID is stored as one array alternating key and value.
        const Value &array = readArray(*f[dPodcastConfigs], "podcastConfigs");
        if (array.Size() % 2 != 0)
            fail(Kind::dataCorrupted, "podcastConfigs", "key without a value");
        for (rapidjson::SizeType i = 0; i < array.Size(); i += 2) {
            const QUuid podcastID = readUuid(array[i], "podcastConfigs");
            constexpr std::array<std::string_view, 1> kConfigKeys{"enabled"};
            const Fields config(array[i + 1], kConfigKeys, "podcastConfigs");
            p.podcastConfigs.insert(podcastID, {readBool(required(config[0], "enabled"), "enabled")});
        }
    }
    if (present(f[dMusicFolder]))
        p.musicFolder = readString(*f[dMusicFolder], "musicFolder");
    if (present(f[dPodcastsFolder]))
        p.podcastsFolder = readString(*f[dPodcastsFolder], "podcastsFolder");
    if (present(f[dPlaylistsFolder]))
        p.playlistsFolder = readString(*f[dPlaylistsFolder], "playlistsFolder");
    return p;
}

void encodeUuidList(JsonWriter &w, std::string_view key, const QList<QUuid> &ids)
{
    w.key(key);
    w.StartArray();
    for (const QUuid &id : ids)
        w.uuid(id);
    w.EndArray();
}

void encodeDeviceProfile(JsonWriter &w, const DeviceProfile &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("rootPath", p.rootPath);
    w.key("syncScope", toString(p.syncScope));
    encodeUuidList(w, "playlistIDs", p.playlistIDs);
    encodeUuidList(w, "smartPlaylistIDs", p.smartPlaylistIDs);
    encodeUuidList(w, "manualTrackIDs", p.manualTrackIDs);
    w.key("outputFormat", toString(p.outputFormat));
    w.keyInt("transcodeBitrate", p.transcodeBitrate);
    w.key("folderStructure", toString(p.folderStructure));
    w.keyBool("syncPlaylists", p.syncPlaylists);
    w.keyBool("syncPodcasts", p.syncPodcasts);
    w.key("podcastConfigs");
    w.StartArray();
    for (auto it = p.podcastConfigs.cbegin(); it != p.podcastConfigs.cend(); ++it) {
        w.uuid(it.key());
        w.StartObject();
        w.keyBool("enabled", it.value().enabled);
        w.EndObject();
    }
    w.EndArray();
    w.key("musicFolder", p.musicFolder);
    w.key("podcastsFolder", p.podcastsFolder);
    w.key("playlistsFolder", p.playlistsFolder);
    w.EndObject();
}

// ---- Podcast and Episode -----------------------------------------------

PodcastAutoDownloadRule decodeRule(const Value &v)
{
    if (!v.IsObject())
        fail(Kind::typeMismatch, "autoDownloadRule", "expected an object");
    constexpr std::array<std::string_view, 3> kCases{"none", "latestN", "newerThan"};
    const Fields f(v, kCases, "autoDownloadRule");
    const int cases = int(f[0] != nullptr) + int(f[1] != nullptr) + int(f[2] != nullptr);
    if (cases != 1)
        fail(Kind::typeMismatch, "autoDownloadRule", "Invalid number of keys found, expected one.");
    if (f[0]) {
        if (!f[0]->IsObject())
            fail(Kind::typeMismatch, "none", "expected an object");
        return PodcastAutoDownloadRule::none();
    }
    if (f[1]) {
        constexpr std::array<std::string_view, 1> kKeys{"_0"};
        const Fields payload(required(f[1], "latestN"), kKeys, "latestN");
        return PodcastAutoDownloadRule::latestN(readInt(required(payload[0], "_0"), "_0"));
    }
    constexpr std::array<std::string_view, 1> kKeys{"days"};
    const Fields payload(required(f[2], "newerThan"), kKeys, "newerThan");
    return PodcastAutoDownloadRule::newerThan(readInt(required(payload[0], "days"), "days"));
}

void encodeRule(JsonWriter &w, const PodcastAutoDownloadRule &rule)
{
    w.StartObject();
    switch (rule.kind) {
    case PodcastAutoDownloadRule::Kind::none:
        w.key("none");
        w.StartObject();
        w.EndObject();
        break;
    case PodcastAutoDownloadRule::Kind::latestN:
        w.key("latestN");
        w.StartObject();
        w.keyInt("_0", rule.value);
        w.EndObject();
        break;
    case PodcastAutoDownloadRule::Kind::newerThan:
        w.key("newerThan");
        w.StartObject();
        w.keyInt("days", rule.value);
        w.EndObject();
        break;
    }
    w.EndObject();
}

constexpr std::array<std::string_view, 9> kPodcastKeys{
    "id", "title", "feedURL", "description", "artworkURL", "lastFetched", "autoDownloadRule", "sourceURL", "feedCut"};

Podcast decodePodcast(const Value &object)
{
    const Fields f(object, kPodcastKeys, "podcast");
    Podcast p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.title = readString(required(f[1], "title"), "title");
    p.feedURL = readUrl(required(f[2], "feedURL"), "feedURL");
    p.description = readString(required(f[3], "description"), "description");
    if (present(f[4]))
        p.artworkURL = readUrl(*f[4], "artworkURL");
    if (present(f[5]))
        p.lastFetched = readDouble(*f[5], "lastFetched");
    if (present(f[6]))
        p.autoDownloadRule = decodeRule(*f[6]);
    if (present(f[7]))
        p.sourceURL = readUrl(*f[7], "sourceURL");
    p.feedCut = present(f[8]) && readBool(*f[8], "feedCut");
    return p;
}

void encodePodcast(JsonWriter &w, const Podcast &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("title", p.title);
    w.key("feedURL", p.feedURL);
    w.key("description", p.description);
    if (p.artworkURL)
        w.key("artworkURL", *p.artworkURL);
    if (p.lastFetched)
        w.key("lastFetched", *p.lastFetched);
    w.key("autoDownloadRule");
    encodeRule(w, p.autoDownloadRule);
    if (p.sourceURL)
        w.key("sourceURL", *p.sourceURL);
    if (p.feedCut)
        w.keyBool("feedCut", true);
    w.EndObject();
}

constexpr std::array<std::string_view, 13> kEpisodeKeys{
    "id", "podcastID", "title", "episodeDescription", "publishDate", "duration", "remoteURL", "localURL",
    "isPlayed", "downloadState", "guid", "undated", "failureReason"};

Episode decodeEpisode(const Value &object)
{
    const Fields f(object, kEpisodeKeys, "episode");
    Episode e;
    e.id = readUuid(required(f[0], "id"), "id");
    e.podcastID = readUuid(required(f[1], "podcastID"), "podcastID");
    e.title = readString(required(f[2], "title"), "title");
    e.episodeDescription = readString(required(f[3], "episodeDescription"), "episodeDescription");
    e.publishDate = readDouble(required(f[4], "publishDate"), "publishDate");
    e.duration = readDouble(required(f[5], "duration"), "duration");
    e.remoteURL = readUrl(required(f[6], "remoteURL"), "remoteURL");
    if (present(f[7]))
        e.localURL = readUrl(*f[7], "localURL");
    e.isPlayed = readBool(required(f[8], "isPlayed"), "isPlayed");
    e.downloadState = readEnum(required(f[9], "downloadState"), "downloadState", &downloadStateFromString);
    e.guid = optionalString(f[10], "guid");
    e.undated = present(f[11]) && readBool(*f[11], "undated");
    if (present(f[12]))
        e.failureReason = readString(*f[12], "failureReason");
    return e;
}

void encodeEpisode(JsonWriter &w, const Episode &e)
{
    w.StartObject();
    w.key("id", e.id);
    w.key("podcastID", e.podcastID);
    w.key("title", e.title);
    w.key("episodeDescription", e.episodeDescription);
    w.key("publishDate", e.publishDate);
    w.key("duration", e.duration);
    w.key("remoteURL", e.remoteURL);
    if (e.localURL)
        w.key("localURL", *e.localURL);
    w.keyBool("isPlayed", e.isPlayed);
    w.key("downloadState", toString(e.downloadState));
    w.key("guid", e.guid);
    if (e.undated)
        w.keyBool("undated", true);
    if (!e.failureReason.isEmpty())
        w.key("failureReason", e.failureReason);
    w.EndObject();
}

} // namespace

namespace StoreCodec {

QByteArray encodePlaylists(const QList<Playlist> &playlists) { return encodeList(playlists, encodePlaylist, 256); }

QList<Playlist> decodePlaylists(QByteArray json)
{
    return parse(std::move(json),
                 [](const Value &root) { return readList<Playlist>(root, "playlists", decodePlaylist); });
}

QByteArray encodeSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists)
{
    return encodeList(smartPlaylists, encodeSmartPlaylist, 256);
}

QList<SmartPlaylist> decodeSmartPlaylists(QByteArray json)
{
    return parse(std::move(json), [](const Value &root) {
        return readList<SmartPlaylist>(root, "smart playlists", decodeSmartPlaylist);
    });
}

QByteArray encodeDeviceProfiles(const QList<DeviceProfile> &profiles)
{
    return encodeList(profiles, encodeDeviceProfile, 512);
}

QList<DeviceProfile> decodeDeviceProfiles(QByteArray json)
{
    return parse(std::move(json), [](const Value &root) {
        return readList<DeviceProfile>(root, "device profiles", decodeDeviceProfile);
    });
}

namespace {

// Episodes carry their show notes: a large store is most of its bytes, so
// both lists are encoded in chunks on several threads, and the chunks handed
// to `write` in order without being copied together.
struct PodcastStorePieces
{
    Pieces podcasts;
    Pieces episodes;
};

PodcastStorePieces encodePodcastStorePieces(const QList<Podcast> &podcasts, const QList<Episode> &episodes)
{
    return {encodePieces(podcasts, encodePodcast, 1024), encodePieces(episodes, encodeEpisode, 3072)};
}

constexpr std::string_view kPodcastsOpen = R"({"podcasts":)", kEpisodesKey = R"(,"episodes":)";

template<typename W>
bool emitPodcastStore(const PodcastStorePieces &pieces, W &&write)
{
    return write(kPodcastsOpen.data(), kPodcastsOpen.size()) && emitPieces(pieces.podcasts, write)
        && write(kEpisodesKey.data(), kEpisodesKey.size()) && emitPieces(pieces.episodes, write) && write("}", 1);
}

} // namespace

QByteArray encodePodcastStore(const QList<Podcast> &podcasts, const QList<Episode> &episodes)
{
    const PodcastStorePieces pieces = encodePodcastStorePieces(podcasts, episodes);
    QByteArray out;
    out.reserve(qsizetype(kPodcastsOpen.size() + kEpisodesKey.size() + 1 + emittedSize(pieces.podcasts)
                          + emittedSize(pieces.episodes)));
    emitPodcastStore(pieces, appendingTo(out));
    return out;
}

namespace {
// Encoded a wave of chunks at a time as it is written: a large store's text
// is never held whole.
template<typename Podcasts, typename Episodes>
bool writePodcastLists(const Podcasts &podcasts, const Episodes &episodes, QIODevice &device)
{
    const auto write = [&device](const char *data, size_t size) {
        return device.write(data, qint64(size)) == qint64(size);
    };
    return write(kPodcastsOpen.data(), kPodcastsOpen.size())
        && writePiecesInWaves(podcasts, encodePodcast, 1024, write)
        && write(kEpisodesKey.data(), kEpisodesKey.size()) && writePiecesInWaves(episodes, encodeEpisode, 512, write)
        && write("}", 1);
}
} // namespace

bool writePodcastStore(const QList<Podcast> &podcasts, const QList<Episode> &episodes, QIODevice &device)
{
    return writePodcastLists(podcasts, episodes, device);
}

bool writePodcastStore(const RecordList<Podcast> &podcasts, const RecordList<StoredEpisode> &episodes,
                       QIODevice &device)
{
    return writePodcastLists(podcasts, episodes, device);
}

PodcastStore::Store decodePodcastStore(QByteArray json)
{
    return parse(std::move(json), [](const Value &root) {
        constexpr std::array<std::string_view, 2> kKeys{"podcasts", "episodes"};
        const Fields f(root, kKeys, "podcast store");
        PodcastStore::Store store;
        store.podcasts = readList<Podcast>(required(f[0], "podcasts"), "podcasts", decodePodcast);
        store.episodes = readList<Episode>(required(f[1], "episodes"), "episodes", decodeEpisode);
        return store;
    });
}

} // namespace StoreCodec

} // namespace zelto
