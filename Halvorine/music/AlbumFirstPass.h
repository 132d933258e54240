#pragma once

#include "records/RecordList.h"
#include "records/Track.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace zelto {

// The first albums of the grid's order straight from the library's tracks:
// one grouping pass and a partial sort of the groups, without the search
// index and its sort keys, so a screenful of tiles can show while the whole
// grid is still being built. The albums come exactly as the grid lists them.
struct AlbumFirstPass
{
    struct Album
    {
        QString key;  // album artist (else artist), "::", album
        QString artist;
        QString album;
        std::optional<qint64> year;
        QUuid cover;          // the first track by disc, then track number
        QList<QUuid> tracks;  // library order
    };

    // What a grid asks for unless it shows more: a screenful at least.
    static constexpr int kScreenfulAlbums = 200;

    // The first `count` albums in artist or album order (any thread).
    [[nodiscard]] static std::vector<Album> first(const RecordList<Track> &tracks, bool byAlbum, int count);
    // first() on the compute pool, so it never queues behind the index build.
    [[nodiscard]] static QFuture<std::vector<Album>> start(const RecordList<Track> &tracks, bool byAlbum, int count);

    // A pass begun as soon as a start has read the library, while the window
    // is still being made, so the grid's first tiles need not wait for it.
    // The next take gets its first `count` albums, waiting for the pass to
    // end, when asked for the very same tracks, the same order and no more
    // albums; it drops the pass otherwise, or when the pass failed. Any
    // thread.
    // `done`, when given, gets the albums on the pass's thread as it ends.
    static void startAhead(const RecordList<Track> &tracks, bool byAlbum, int count,
                           std::function<void(const std::vector<Album> &)> done = {});
    [[nodiscard]] static std::optional<std::vector<Album>> takeAhead(const RecordList<Track> &tracks, bool byAlbum,
                                                                     int count);
    // Albums saved by an earlier start for the very library file this start
    // reads (SavedFirstAlbums), in artist order: the grid shows them while
    // the library is still being read. Taken once; none for album order.
    static void offerSaved(std::vector<Album> albums);
    [[nodiscard]] static std::optional<std::vector<Album>> takeSaved(bool byAlbum);
    static void dropSaved();
    // The least library a start begins the pass for: there it takes tens of
    // milliseconds. Taken, it makes the window's first frame wait for the
    // tiles, which a small library's grid shows a frame later anyway.
    static constexpr qsizetype kAheadMinTracks = 50000;
};

} // namespace zelto
