#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// The small files kept beside "library.json" that are no store of their own
// ("missing-since.json", "own-id-writes.json"): what a damaged one still
// holds is kept, and none is replaced blindly.
namespace zelto::SideFiles {

// The JSON document `data` holds, whole; for a damaged one (cut short, or
// broken part way), as much as comes before the fault, up to its last
// whole entry, and `damaged` set. `closer` ends the kept part: '}' for an
// object, ']' for an array.
[[nodiscard]] QJsonDocument parseSalvaging(const QByteArray &data, char closer, bool *damaged);

// A damaged file read at `path`: its bytes are copied beside it before any
// save replaces it; when no copy can be made, no save replaces it.
void keepDamaged(const QString &path);

// Whether a save may replace (or remove) what is at `path` now: never
// something other than a regular file (a folder, a FIFO), nor a damaged
// file no copy could be kept of.
[[nodiscard]] bool mayReplace(const QString &path);

} // namespace zelto::SideFiles
