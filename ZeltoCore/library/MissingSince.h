#pragma once

#include "records/Date.h"

#include <QHash>
#include <QString>
#include <QUrl>

namespace zelto {

// When each track waiting as missing was first found without its file, so
// that a restart continues its wait rather than starting it again. Kept in
// "missing-since.json" beside "library.json", a JSON object of file URL to
// date; older versions never read that file.
namespace MissingSince {

// Beside "library.json".
[[nodiscard]] QString path();
// What the file holds; empty when it is missing, not a regular file, too
// large or unreadable (logged: losing it only restarts the waits).
[[nodiscard]] QHash<QUrl, Date> load();
// Replaces the file atomically (removes it when there is nothing to keep);
// false when it could not be written (logged).
bool save(const QHash<QUrl, Date> &marks);

} // namespace MissingSince

} // namespace zelto
