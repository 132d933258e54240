#pragma once

#include "sync/DeviceProfile.h"

#include <QString>

namespace zelto {

// The texts the device screens build from a profile or a result.
namespace DeviceTexts {

// "Full Library", "2 playlists · 14 tracks", "No content selected".
[[nodiscard]] QString scopeSummary(const DeviceProfile &profile);
// "Original format", "MP3 · 256 kbps", "AAC · 128 kbps".
[[nodiscard]] QString formatSummary(const DeviceProfile &profile);
// "Artist/Album/Track", "Mirror Library", "Flat".
[[nodiscard]] QString layoutSummary(const DeviceProfile &profile);
// The three above joined by two spaces, a middle dot and two spaces.
[[nodiscard]] QString summaryLine(const DeviceProfile &profile);
// "1 item added  ·  3 items removed", or "Up to date".
[[nodiscard]] QString resultText(qint64 added, qint64 removed);
// After a failed sync: "Done before it stopped: 207 items added  ·  2 items
// removed.", or nothing when nothing was done.
[[nodiscard]] QString doneBeforeFailureText(qint64 added, qint64 removed);

} // namespace DeviceTexts

} // namespace zelto
