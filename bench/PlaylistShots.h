#pragma once

#include <QStringList>

namespace zelto::bench {

// The harness argument that opens the playlists screen for scripts/screenshots:
//   --playlists <state>   empty (no playlists), playlist (a playlist's detail with a
//                         track selected), smart (a smart playlist's detail), editor
//                         (the smart-playlist editor on it), menu (a row's device items)
void showPlaylistShots(const QStringList &args);

} // namespace zelto::bench
