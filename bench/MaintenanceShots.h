#pragma once

#include <QStringList>

class QQmlApplicationEngine;
class QQuickWindow;

namespace zelto {
class WindowState;
}

namespace zelto::bench {

// Harness arguments that open the maintenance screen and the album re-fetch
// sheet for scripts/screenshots:
//   --maintenance                    the Maintenance screen
//   --maintenance-scan <audio file>  the same after a scan, with two copies of the file below the root
//   --maintenance-running            the same while Re-fetch All Artwork waits on its first lookup
//   --maintenance-error              the same after Re-fetch All Artwork found MusicBrainz out of reach
//   --refetch-sheet <state>          the re-fetch sheet over the first album, against a local
//                                    MusicBrainz stand-in: searching, results, error or applying
void showMaintenanceShots(QQmlApplicationEngine &engine, const QStringList &args);

// The main window and its first content's window state, once shown.
QQuickWindow *mainWindow();
WindowState *firstWindowState();

} // namespace zelto::bench
