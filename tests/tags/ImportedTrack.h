#pragma once

#include "records/Track.h"
#include "tags/TagReader.h"

#include <QUrl>
#include <QUuid>

namespace zelto::test {

// The id the tag tests give a file's track, as an import would.
inline const QUuid importedTrackID(QStringLiteral("{0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E}"));

// The track an import makes of the file: its tags read, the id above; empty
// when the file cannot be read.
inline Track importedTrack(const QString &path)
{
    const auto metadata = TagReader::read(QUrl::fromLocalFile(path));
    if (!metadata)
        return {};
    return Track::fromMetadata(*metadata, importedTrackID, QUrl::fromLocalFile(path), 0);
}

} // namespace zelto::test
