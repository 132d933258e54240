#pragma once

#include "Error.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "podcasts/Episode.h"
#include "podcasts/StoredEpisode.h"
#include "podcasts/Podcast.h"
#include "sync/DeviceProfile.h"

#include <QByteArray>

#include <QList>

#include <functional>
#include <optional>

class QIODevice;

namespace zelto {

class StoreFileReader;

// A store file that does not decode, or a value that cannot be encoded
// (a non-finite number). detail() says where, for the log.
class StoreCodecError : public Error
{
public:
    enum class Kind { invalidJSON, typeMismatch, keyNotFound, valueNotFound, dataCorrupted, invalidValue };

    StoreCodecError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// The record of "podcasts.json".
struct PodcastStore
{
    struct Store
    {
        QList<Podcast> podcasts;
        QList<Episode> episodes;

        bool operator==(const Store &) const = default;
    };
};

// Reads and writes the five store files in the form the stored files have
// always had: compact, keys in declaration order, "/" escaped, upper-case
// UUIDs, dates as seconds since 2001 in the shortest text that reads back
// exactly, absent optionals left out. Decoding ignores unknown keys and fails
// as a whole when any element is bad; encoding fails on a non-finite number
// rather than writing a file that cannot be read back.
namespace StoreCodec {

[[nodiscard]] QByteArray encodeTracks(const QList<Track> &tracks);
// The same bytes written straight to a device, without joining them in memory
// first (the track store is the large one). Throws StoreCodecError before
// writing anything; returns false when the device refuses a write.
[[nodiscard]] bool writeTracks(const QList<Track> &tracks, QIODevice &device);
[[nodiscard]] bool writeTracks(const RecordList<Track> &tracks, QIODevice &device);
[[nodiscard]] QList<Track> decodeTracks(QByteArray json);
// The same, decoded straight into the Library's shared list.
[[nodiscard]] RecordList<Track> decodeTrackRecords(QByteArray json);
// A large track store decoded from its file in pieces on several threads,
// each read into a buffer the decode reuses; nullopt for a small store, one
// that cannot be opened or was cut short while it was read, or when anything
// about it is unusual: decode its whole bytes instead, which alone decides
// what the file holds.
[[nodiscard]] std::optional<RecordList<Track>> decodeTrackFileInPieces(const QString &path);
[[nodiscard]] std::optional<RecordList<Track>> decodeTrackFileInPieces(const StoreFileReader &file);

// Reads the store file at `path` as a stream, with a small buffer, and
// throws StoreCodecError (invalidJSON) at its first syntax fault or when it
// nests deeper than the decoders allow. Decodes nothing; a file that cannot
// be opened passes (the whole read reports it).
void checkStructure(const QString &path);

[[nodiscard]] QByteArray encodePlaylists(const QList<Playlist> &playlists);
[[nodiscard]] QList<Playlist> decodePlaylists(QByteArray json);

[[nodiscard]] QByteArray encodeSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists);
[[nodiscard]] QList<SmartPlaylist> decodeSmartPlaylists(QByteArray json);

[[nodiscard]] QByteArray encodeDeviceProfiles(const QList<DeviceProfile> &profiles);
[[nodiscard]] QList<DeviceProfile> decodeDeviceProfiles(QByteArray json);

[[nodiscard]] QByteArray encodePodcastStore(const QList<Podcast> &podcasts, const QList<Episode> &episodes);
// The same text written to `device` as it is encoded; false when a write fails.
// Encoded as it is written, so a large store's text is never held whole;
// a value that cannot be encoded may throw after part was written.
[[nodiscard]] bool writePodcastStore(const QList<Podcast> &podcasts, const QList<Episode> &episodes, QIODevice &device);
[[nodiscard]] bool writePodcastStore(const RecordList<Podcast> &podcasts, const RecordList<StoredEpisode> &episodes,
                                     QIODevice &device);
[[nodiscard]] PodcastStore::Store decodePodcastStore(QByteArray json);

// The number text written for a finite double: the shortest digits that read
// back to the same double, without a trailing ".0" ("0", "700000000.123",
// "1e-05"). Throws StoreCodecError(invalidValue) for NaN and infinities.
[[nodiscard]] QByteArray formatDouble(double value);

} // namespace StoreCodec

} // namespace zelto
