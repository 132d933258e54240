# Build settings compiled in as defaults; each can be overridden at run time
# by the environment variable of the same name (see ZeltoCore/BuildSettings.h).
set(ZELTO_CONTACT_ADDRESS "zelto@users.noreply.example" CACHE STRING "Contact address sent in the User-Agent")
set(ZELTO_MUSICBRAINZ_BASE "https://musicbrainz.org" CACHE STRING "MusicBrainz web service base address")
set(ZELTO_COVERART_BASE "https://coverartarchive.org" CACHE STRING "Cover Art Archive base address")
set(ZELTO_ITUNES_BASE "https://itunes.apple.com" CACHE STRING "iTunes Search API base address")
set(ZELTO_UPDATE_FEED_URL "" CACHE STRING "Release feed read by the updater; empty disables update checks")
