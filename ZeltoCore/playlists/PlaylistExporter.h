#pragma once

#include "Error.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "playlists/Playlist.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <concepts>
#include <functional>
#include <optional>

namespace zelto {

// Builds and writes extended M3U (UTF-8) text: the one source of playlist
// files, both for the user's exports and for device sync.
namespace PlaylistExporter {

// Maps a track to the file URL listed for it (device sync lists the copy on the device).
using UrlForTrack = std::function<QUrl(const Track &)>;

// A playlist file that could not be written; the target is left as it was.
class WriteError : public Error
{
public:
    enum class Kind { cannotOpen, cannotWrite, cannotCommit };

    WriteError(Kind kind, QString path, QString detail, int errnoValue = 0)
        : m_kind(kind), m_path(std::move(path)), m_detail(std::move(detail)), m_errno(errnoValue)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &path() const { return m_path; }
    // The file system's own description of the failure.
    [[nodiscard]] const QString &detail() const { return m_detail; }
    [[nodiscard]] int errnoValue() const { return m_errno; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
    int m_errno = 0;
};

// "#EXTM3U", then an "#EXTINF" line and a location line for each entry whose
// track is in `tracks`. Locations are absolute paths, or relative to
// `relativeTo` when it is given. Every line ends with a line feed.
[[nodiscard]] QString m3uText(const Playlist &playlist, const QList<Track> &tracks,
                              const std::optional<QUrl> &relativeTo = std::nullopt,
                              const UrlForTrack &urlForTrack = {});
// The same over the library's own list, without a copy of it.
template<std::same_as<RecordList<Track>> Records>
[[nodiscard]] QString m3uText(const Playlist &playlist, const Records &tracks,
                              const std::optional<QUrl> &relativeTo = std::nullopt,
                              const UrlForTrack &urlForTrack = {});

// `to` relative to the folder `from`, by path components; never absolute
// ("/a/b" to "/a/b" gives ".", to "/c/x.flac" gives "../../c/x.flac").
[[nodiscard]] QString relativePath(const QString &from, const QString &to);

// Writes m3uText atomically to `to`; relative paths are taken from the
// folder holding `to`. The folder is not created. Throws WriteError.
void write(const Playlist &playlist, const QList<Track> &tracks, const QUrl &to, bool relativePaths,
           const UrlForTrack &urlForTrack = {});
template<std::same_as<RecordList<Track>> Records>
void write(const Playlist &playlist, const Records &tracks, const QUrl &to, bool relativePaths,
           const UrlForTrack &urlForTrack = {});

} // namespace PlaylistExporter

} // namespace zelto
