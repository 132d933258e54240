#pragma once

#include "music/AlbumFirstPass.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zelto {

// The grid's first albums in artist order as a start found them, kept beside
// the library file with that file's identity (storeFileIdentity()). A later
// start whose library file is still that very file shows them as its first
// tiles before the file is read; any save of the library makes them stale.
// A cache: losing it costs only a slower start.
class SavedFirstAlbums
{
public:
    // ".zelto-first-albums" beside the library file.
    [[nodiscard]] static QString path();
    // The albums saved for the library file of `identity`; none when there
    // are none, they belong to another file, or the file is damaged.
    [[nodiscard]] static std::optional<std::vector<AlbumFirstPass::Album>> load(const QByteArray &identity);
    // Replaces what is saved; false when it cannot be written (nothing else
    // depends on it).
    static bool save(const QByteArray &identity, const std::vector<AlbumFirstPass::Album> &albums);
};

} // namespace zelto
