#pragma once

#include "records/RecordList.h"
#include "records/Track.h"
#include "playlists/SmartPlaylist.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <concepts>

namespace zelto {

// Which tracks a smart playlist matches, and the filter choices the editor
// offers. Pure functions; callable from any thread.
namespace SmartRuleEngine {

// The first year of the decade of `year`, truncating toward zero (-5 -> 0, -15 -> -10).
[[nodiscard]] qint64 decade(qint64 year);

// The tracks of `tracks` that pass every non-empty facet, in list order.
[[nodiscard]] QList<Track> tracks(const SmartPlaylist &playlist, const QList<Track> &tracks);
// The same over the library's own list, without a copy of it.
template<std::same_as<RecordList<Track>> Records>
[[nodiscard]] QList<Track> tracks(const SmartPlaylist &playlist, const Records &tracks);

// Whether one track passes every non-empty facet of the playlist.
[[nodiscard]] bool matches(const SmartPlaylist &playlist, const Track &track);

// Distinct non-empty artists and album artists, in code-point order.
[[nodiscard]] QStringList availableArtists(const QList<Track> &tracks);
// Distinct non-empty genres, in code-point order.
[[nodiscard]] QStringList availableGenres(const QList<Track> &tracks);
// Distinct decades of the tracks that have a year, ascending.
[[nodiscard]] QList<qint64> availableDecades(const QList<Track> &tracks);

} // namespace SmartRuleEngine

} // namespace zelto
