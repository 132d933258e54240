#pragma once

#include "records/Track.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace TagLib {
class FileRef;
}

namespace zelto::TagReader {

// Everything the library keeps about an audio file: basic tags, our own and
// MusicBrainz properties, audio properties and the embedded front cover (the
// first picture when there is no front cover).
// None for an unsupported extension or a file TagLib cannot read. Never throws.
// Scans pass Picture::skip: a library's pictures are read when shown.
enum class Picture { read, skip };
[[nodiscard]] std::optional<TrackMetadata> read(const QUrl &url, Picture picture = Picture::read);
// The same, with the id this library once gave the file (its "ZELTO_TRACK_ID"
// tag, when that reads as one) put in `libraryID`.
[[nodiscard]] std::optional<TrackMetadata> read(const QUrl &url, Picture picture, std::optional<QUuid> *libraryID);

// The tags of a file TagLib has open, as read() reads them (no audio
// properties, no picture). The tag writer compares with it.
[[nodiscard]] TrackMetadata tags(const TagLib::FileRef &file);

// The embedded picture read() reads, alone, without audio properties; none wherever
// read() would give none or no artwork.
[[nodiscard]] std::optional<QByteArray> readArtwork(const QUrl &url);

// Whether the file holds an album artist of its own, rather than the artist
// read() falls back to. False when the file cannot be read.
[[nodiscard]] bool holdsAlbumArtist(const QUrl &url);

} // namespace zelto::TagReader
