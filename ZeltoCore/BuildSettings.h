#pragma once

#include <QString>

namespace zelto::BuildSettings {

// Each value is the compiled-in default unless the environment variable of
// the same name is set, so tests can point the services at a local fake.
[[nodiscard]] QString contactAddress();   // ZELTO_CONTACT_ADDRESS
[[nodiscard]] QString musicBrainzBase();  // ZELTO_MUSICBRAINZ_BASE
[[nodiscard]] QString coverArtBase();     // ZELTO_COVERART_BASE
[[nodiscard]] QString iTunesBase();       // ZELTO_ITUNES_BASE
[[nodiscard]] QString updateFeedURL();    // ZELTO_UPDATE_FEED_URL

} // namespace zelto::BuildSettings
