/*
 * Declares the settings of one removable player and the enums it chooses among, with text
 * conversions for each enum. A DeviceProfile names the device root and what goes on it: the whole
 * library or chosen playlists, podcasts, and playlist files. It also sets the audio format and bit
 * rate, and the folders below the root that each kind of file goes to.
 */
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace zelto {

enum class SyncScope { fullLibrary, selectedPlaylists };
enum class OutputFormat { keepSource, mp3, aac };
enum class FolderStructure { artistAlbumTrack, mirrorLibrary, flat };

// Each enumerator once, in declaration order, for code that walks every choice.
inline constexpr std::array<SyncScope, 2> allSyncScopes{SyncScope::fullLibrary, SyncScope::selectedPlaylists};
inline constexpr std::array<OutputFormat, 3> allOutputFormats{OutputFormat::keepSource, OutputFormat::mp3,
                                                              OutputFormat::aac};
inline constexpr std::array<FolderStructure, 3> allFolderStructures{
    FolderStructure::artistAlbumTrack, FolderStructure::mirrorLibrary, FolderStructure::flat};

[[nodiscard]] QString toString(SyncScope scope);
[[nodiscard]] QString toString(OutputFormat format);
[[nodiscard]] QString toString(FolderStructure structure);
[[nodiscard]] std::optional<SyncScope> syncScopeFromString(const QString &raw);
[[nodiscard]] std::optional<OutputFormat> outputFormatFromString(const QString &raw);
[[nodiscard]] std::optional<FolderStructure> folderStructureFromString(const QString &raw);

// Whether one podcast's episodes go to a device; a podcast without an entry does.
struct PodcastDeviceConfig
{
    bool enabled = true;

    bool operator==(const PodcastDeviceConfig &) const = default;
};

// One removable player as the user set it up.
struct DeviceProfile
{
    QUuid id;
    QString name;
    QString rootPath;
    SyncScope syncScope = SyncScope::fullLibrary;
    QList<QUuid> playlistIDs;
    QList<QUuid> smartPlaylistIDs;
    QList<QUuid> manualTrackIDs;
    OutputFormat outputFormat = OutputFormat::keepSource;
    // In kbit/s, and read only when outputFormat transcodes; DeviceProfileCheck accepts it only
    // within Transcoder's minimum and maximum.
    qint64 transcodeBitrate = 320;
    FolderStructure folderStructure = FolderStructure::artistAlbumTrack;
    bool syncPlaylists = true;
    bool syncPodcasts = true;
    // Keyed by podcast id; an id missing from the map counts as enabled.
    QMap<QUuid, PodcastDeviceConfig> podcastConfigs;
    // Paths relative to rootPath; music and playlists may be empty (the root itself), while the
    // podcasts folder must name a real subfolder.
    QString musicFolder = QStringLiteral("Music");
    QString podcastsFolder = QStringLiteral("Podcasts");
    QString playlistsFolder = QStringLiteral("Playlists");

    // Defaulted, so every field is compared, list and map contents included.
    bool operator==(const DeviceProfile &) const = default;
};

} // namespace zelto
