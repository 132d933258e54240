#pragma once

#include <QStringList>

#include <memory>

namespace zelto {
class VolumeMonitor;
}

namespace zelto::bench {

// Harness arguments that open the device screens for scripts/screenshots:
//   --devices ready|idle|finished|failed|editor-new|editor-edit
// over two profiles, one on a temporary folder standing in for a mounted
// player. deviceShotsVolumes() gives the monitor that shows that player
// (null without --devices); showDeviceShots() then drives the window.
[[nodiscard]] std::unique_ptr<VolumeMonitor> deviceShotsVolumes(const QStringList &args);
void showDeviceShots(const QStringList &args);

} // namespace zelto::bench
