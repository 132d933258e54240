/*
 * Gives each of the five store files a URL: an override set by tests, else a fixed path under the
 * platform's generic data folder. storeURL() picks the accessor for an enum value.
 */
#include "StoreLocations.h"

#include <QStandardPaths>

namespace zelto {

namespace {
QUrl defaultLocation(const char *relativePath)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The relative path is appended with a slash, giving "<data folder>/Zelto/playlists.json" as a
    // local file URL.
    return QUrl::fromLocalFile(base + u'/' + QLatin1String(relativePath));
}
} // namespace

// The default is built before value_or runs, so the data folder is looked up even when an override
// is set.
QUrl StoreLocations::libraryURL() { return libraryURLOverride.value_or(defaultLocation("Halvorine/library.json")); }
QUrl StoreLocations::playlistsURL() { return playlistsURLOverride.value_or(defaultLocation("Zelto/playlists.json")); }
QUrl StoreLocations::smartPlaylistsURL()
{
    return smartPlaylistsURLOverride.value_or(defaultLocation("Zelto/smartplaylists.json"));
}
QUrl StoreLocations::deviceProfilesURL()
{
    return deviceProfilesURLOverride.value_or(defaultLocation("Zelto/device_profiles.json"));
}
QUrl StoreLocations::podcastsURL() { return podcastsURLOverride.value_or(defaultLocation("Zelto/podcasts.json")); }

QUrl StoreLocations::storeURL(Store store)
{
    switch (store) {
    case Store::library: return libraryURL();
    case Store::playlists: return playlistsURL();
    case Store::smartPlaylists: return smartPlaylistsURL();
    case Store::deviceProfiles: return deviceProfilesURL();
    case Store::podcasts: return podcastsURL();
    }
    // Reached only for a value outside the five enumerators; the result is an empty URL.
    return {};
}

} // namespace zelto
