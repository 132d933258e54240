#pragma once

#include "records/Track.h"

#include <QList>
#include <QString>

namespace zelto::bench {

// A JPEG cover of side × side pixels, different for each n.
[[nodiscard]] QByteArray coverJPEG(int n, int side = 400);

// Gives the first track of every other album a real file (a copy of
// `fixture`, a small FLAC) below `root` with a cover of its own embedded, so
// screenshots show covers beside placeholders.
void writeCovers(QList<Track> &tracks, const QString &root, const QString &fixture);

// Switches every music screen to the songs table, sorted by artist.
void showSongsSorted();

} // namespace zelto::bench
