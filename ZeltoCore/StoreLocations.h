#pragma once

#include <QUrl>

#include <optional>

namespace zelto {

// Where the five store files live. Below the Library so that lower concerns
// (the device check's protected folders) can name them without the Library.
class StoreLocations
{
public:
    // The five store files, in load order.
    enum class Store { library, playlists, smartPlaylists, deviceProfiles, podcasts };
    static constexpr int storeCount = 5;

    // The override when set, else the path below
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
};

} // namespace zelto
