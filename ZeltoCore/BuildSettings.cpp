/*
 * Each service setting is read from the environment variable given by the accessor, else taken
 * from the compiled-in default. Both are decoded as UTF-8, and the environment is read again on
 * every call.
 */
#include "BuildSettings.h"

#include "BuildSettingsDefaults.h"

#include <QByteArray>

namespace zelto::BuildSettings {

namespace {
QString valueOf(const char *name, const char *fallback)
{
    const QByteArray fromEnvironment = qgetenv(name);
    // A variable set to an empty string counts as unset, so the default is used.
    if (!fromEnvironment.isEmpty())
        return QString::fromUtf8(fromEnvironment);
    return QString::fromUtf8(fallback);
}
} // namespace

QString contactAddress() { return valueOf("ZELTO_CONTACT_ADDRESS", ZELTO_DEFAULT_CONTACT_ADDRESS); }
QString musicBrainzBase() { return valueOf("ZELTO_MUSICBRAINZ_BASE", ZELTO_DEFAULT_MUSICBRAINZ_BASE); }
QString coverArtBase() { return valueOf("ZELTO_COVERART_BASE", ZELTO_DEFAULT_COVERART_BASE); }
QString iTunesBase() { return valueOf("ZELTO_ITUNES_BASE", ZELTO_DEFAULT_ITUNES_BASE); }
QString updateFeedURL() { return valueOf("ZELTO_UPDATE_FEED_URL", ZELTO_DEFAULT_UPDATE_FEED_URL); }

} // namespace zelto::BuildSettings
