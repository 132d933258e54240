#pragma once

#include "records/Track.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace zelto::bench {

// A library of `count` tracks of realistic shape, the same every run.
[[nodiscard]] QList<Track> syntheticLibrary(int count);

// Track `i` of album `album`, named from a few words (accents too), with no
// file behind it: the same every run, for the model benches.
[[nodiscard]] inline Track wordedTrack(int i, int album)
{
    static const char *const words[] = {"Blue", "Night", "River", "Song", "Über", "Café", "Road", "Echo"};
    Track t;
    t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
    t.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1.flac").arg(i));
    t.artist = QString::fromUtf8(words[album % 8]) + QStringLiteral(" %1").arg(album / 4);
    t.album = QString::fromUtf8(words[(album / 8) % 8]) + QStringLiteral(" Album %1").arg(album);
    t.title = QString::fromUtf8(words[i % 8]) + QStringLiteral(" %1").arg(i % 20 + 1);
    t.trackNumber = i % 20 + 1;
    return t;
}

} // namespace zelto::bench
