/*
 * Drives the playlists screen into a named state for screenshots when the arguments hold
 * --playlists <state>. Timer steps chain on the application's event loop: the first seeds the
 * library unless the state is empty and selects the playlists sidebar, the second selects a
 * playlist or smart playlist and may open the editor, and for menu a third pops up a row's menu.
 * windowState and controller return the first such child of any top-level window, or null.
 */
#include "PlaylistShots.h"

#include "library/Library.h"
#include "playlists/PlaylistsController.h"
#include "shell/AppCoordinator.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace zelto::bench {

namespace {

WindowState *windowState()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *state = window->findChild<WindowState *>())
            return state;
    }
    return nullptr;
}

PlaylistsController *controller()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *found = window->findChild<PlaylistsController *>())
            return found;
    }
    return nullptr;
}

// The braceless upper-case form that select, editSmartPlaylist and popupFor are given.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Playlists over the prepared library: two hand-made ones (one listing a
// track that left the library) and a smart playlist of a few artists.
SmartPlaylist seed(Library &library)
{
    const auto &tracks = library.tracks();
    Playlist road = library.createPlaylist(QStringLiteral("Road Trip"));
    // Road Trip takes tracks 0, 7, 14 up to 91 when the library is that long, then an identifier
    // of no track at position 3.
    for (qsizetype i = 0; i < 14 && i * 7 < tracks.size(); ++i)
        road.trackIDs.append(tracks[i * 7].id);
    road.trackIDs.insert(3, QUuid::createUuid());
    library.updatePlaylist(road);
    Playlist focus = library.createPlaylist(QStringLiteral("Focus & Flow"));
    // Focus & Flow takes tracks 1, 4, 7 up to 118.
    for (qsizetype i = 0; i < 40 && i * 3 + 1 < tracks.size(); ++i)
        focus.trackIDs.append(tracks[i * 3 + 1].id);
    library.updatePlaylist(focus);
    library.createPlaylist(QStringLiteral("Saturday Night"));

    SmartPlaylist smart = library.createSmartPlaylist(QStringLiteral("Favourite Artists"));
    // Samples every 40th track until the set holds three different artists or the tracks run out;
    // repeated artists add nothing.
    for (qsizetype i = 0; i < tracks.size() && smart.filterArtists.size() < 3; i += 40)
        smart.filterArtists.insert(tracks[i].artist);
    library.updateSmartPlaylist(smart);
    library.createSmartPlaylist(QStringLiteral("Everything"));

    // The first profile syncs Road Trip only; the second syncs selected playlists but has none
    // selected.
    DeviceProfile player = library.addDeviceProfile(QStringLiteral("Walkman & Co"), QStringLiteral("/media/walkman"));
    player.syncScope = SyncScope::selectedPlaylists;
    player.playlistIDs = {road.id};
    library.updateDeviceProfile(player);
    DeviceProfile second = library.addDeviceProfile(QStringLiteral("Car Stick"), QStringLiteral("/media/car"));
    second.syncScope = SyncScope::selectedPlaylists;
    library.updateDeviceProfile(second);
    // Returns the copy the library stored after the update rather than the local one.
    return *library.findSmartPlaylist(smart.id);
}

} // namespace

void showPlaylistShots(const QStringList &args)
{
    const qsizetype at = args.indexOf(QLatin1String("--playlists"));
    // Without the flag or its value nothing is scheduled.
    if (at < 0 || at + 1 >= args.size())
        return;
    const QString state = args[at + 1];
    QTimer::singleShot(300, qApp, [state] {
        Library *library = ZeltoApp::instance()->coordinator()->library();
        WindowState *window = windowState();
        if (!library || !window)
            return;
        std::optional<SmartPlaylist> smart;
        // For empty nothing is seeded, smart stays unset and the second step returns right after
        // the sidebar switch.
        if (state != QLatin1String("empty"))
            smart = seed(*library);
        window->select(WindowState::Sidebar::Playlists);
        QTimer::singleShot(300, qApp, [state, smart, library, window] {
            PlaylistsController *playlists = controller();
            if (!playlists || !smart)
                return;
            // Entry 1 of the first listed playlist is used; a null from findTrack leaves the track
            // selection alone.
            const Playlist road = library->playlists().constFirst();
            if (state == QLatin1String("playlist") || state == QLatin1String("menu")) {
                playlists->select(int(PlaylistSidebarModel::Kind::Playlist), idText(road.id));
                if (const Track *track = library->findTrack(road.trackIDs[1]))
                    window->setSelectedTrack(*track);
            } else if (smart) {
                playlists->select(int(PlaylistSidebarModel::Kind::SmartPlaylist), idText(smart->id));
                if (state == QLatin1String("editor"))
                    playlists->editSmartPlaylist(idText(smart->id));
            }
            if (state == QLatin1String("menu")) {
                // The row's menu as a right click opens it.
                QTimer::singleShot(300, qApp, [road] {
                    for (QWindow *top : QGuiApplication::topLevelWindows()) {
                        if (auto *menu = top->findChild<QObject *>(QStringLiteral("playlistRowMenu")))
                            QMetaObject::invokeMethod(menu, "popupFor",
                                                      Q_ARG(QVariant, int(PlaylistSidebarModel::Kind::Playlist)),
                                                      Q_ARG(QVariant, idText(road.id)));
                    }
                });
            }
        });
    });
}

} // namespace zelto::bench
