#pragma once

#include "records/AlbumGroup.h"
#include "records/Track.h"
#include "podcasts/Episode.h"
#include "sync/DeviceProfile.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("rip/CDRipController.h")
Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("devices/DeviceSyncController.h")

#include <memory>
#include <optional>

namespace zelto {

class CDRipController;
class DeviceSyncController;
class Library;
class ZeltoApp;

// One main window's state: its sidebar selection, what the content and
// detail columns show, the selected track, album, episode and device, the
// window's own CD rip controller, and the rules that tie them to the shared
// disc list. Created by each main window's content; QML lays it out.
class WindowState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Sidebar selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDisc READ selectedDisc NOTIFY selectionChanged)
    Q_PROPERTY(Content content READ content NOTIFY selectionChanged)
    Q_PROPERTY(Detail detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QStringList discs READ discs NOTIFY discsChanged)
    Q_PROPERTY(zelto::CDRipController *ripController READ ripController CONSTANT)
    Q_PROPERTY(zelto::DeviceSyncController *deviceSync READ deviceSync CONSTANT)
    Q_PROPERTY(zelto::Library *library READ library NOTIFY libraryChanged)
    Q_PROPERTY(bool deviceSyncRunning READ deviceSyncRunning NOTIFY deviceSyncChanged)
    Q_PROPERTY(QVariant deviceSyncProgress READ deviceSyncProgressVariant NOTIFY deviceSyncChanged)
    Q_PROPERTY(QString selectedTrackID READ selectedTrackID NOTIFY detailChanged)
    Q_PROPERTY(QString selectedAlbumID READ selectedAlbumID NOTIFY detailChanged)
    Q_PROPERTY(QString selectedEpisodeID READ selectedEpisodeID NOTIFY detailChanged)
    Q_PROPERTY(QString selectedDeviceID READ selectedDeviceIDText NOTIFY detailChanged)
    Q_PROPERTY(bool showingNewDeviceSheet READ showingNewDeviceSheet WRITE setShowingNewDeviceSheet
                   NOTIFY sheetsChanged)
    Q_PROPERTY(QString editingDeviceProfileID READ editingDeviceProfileID NOTIFY sheetsChanged)
    // The songs table's title, artist and album proportions in this window.
    Q_PROPERTY(QVariantList songColumnShares MEMBER m_songColumnShares NOTIFY songColumnSharesChanged)
    // Store files that could not be read at start and were kept aside, each
    // as {text, path}, until the window's notice is closed.
    Q_PROPERTY(QVariantList storeNotices READ storeNotices NOTIFY storeNoticesChanged)

public:
    // The sidebar rows; None is no row selected. Capitalised because QML
    // reads only enumerators that start with a capital.
    enum class Sidebar { None, Music, Playlists, Podcasts, Devices, Library, CdRip };
    Q_ENUM(Sidebar)
    enum class Content { SelectAnItem, Music, Playlists, Podcasts, Devices, Maintenance, CdRip };
    Q_ENUM(Content)
    enum class Detail {
        Empty,
        SelectTrackOrAlbum,
        SelectTrack,
        Track,
        Album,
        Episode,
        NoEpisodeSelected,
        Device,
        NoDeviceSelected
    };
    Q_ENUM(Detail)

    // The application's instance and a rip controller on the real drive.
    explicit WindowState(QObject *parent = nullptr);
    WindowState(ZeltoApp *app, std::unique_ptr<CDRipController> ripController, QObject *parent = nullptr);
    // A window that was shown counts as hidden when it goes.
    ~WindowState() override;

    [[nodiscard]] Sidebar selection() const { return m_selection; }
    [[nodiscard]] const QString &selectedDisc() const { return m_selectedDisc; }
    [[nodiscard]] Content content() const;
    [[nodiscard]] Detail detail() const;
    [[nodiscard]] const QStringList &discs() const { return m_discs; }
    [[nodiscard]] CDRipController *ripController() const { return m_ripController.get(); }
    // The window's own diff and sync of devices.
    [[nodiscard]] DeviceSyncController *deviceSync() const { return m_deviceSync.get(); }
    [[nodiscard]] Library *library() const;

    // Sets the sidebar selection; a different value runs the selection-change
    // rule. bsdName only with cdRip.
    Q_INVOKABLE void select(zelto::WindowState::Sidebar item, const QString &bsdName = {});
    // The rip screen's "Done".
    Q_INVOKABLE void ripDone() { select(Sidebar::Music); }
    // The device list's refresh, and selecting Devices: asks for the diff of
    // the selected device when its profile exists.
    Q_INVOKABLE void requestDeviceDiff();
    // The device list's selection: choosing another device than the one
    // being synced sends the sync controller back to idle (the sync goes on).
    Q_INVOKABLE void selectDevice(const QString &profileID);
    // The device list came on screen: with nothing selected, the device
    // being synced is selected again.
    Q_INVOKABLE void deviceListShown();
    // The window's content came on screen / left it.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();

    [[nodiscard]] const std::optional<Track> &selectedTrack() const { return m_selectedTrack; }
    [[nodiscard]] const std::optional<AlbumGroup> &selectedAlbum() const { return m_selectedAlbum; }
    [[nodiscard]] const std::optional<Episode> &selectedEpisode() const { return m_selectedEpisode; }
    [[nodiscard]] const std::optional<QUuid> &selectedDeviceID() const { return m_selectedDeviceID; }
    void setSelectedTrack(std::optional<Track> track);
    void setSelectedAlbum(std::optional<AlbumGroup> album);
    void setSelectedEpisode(std::optional<Episode> episode);
    void setSelectedDeviceID(std::optional<QUuid> id);

    // The device sync controller reports here whether a sync runs and how far.
    [[nodiscard]] bool deviceSyncRunning() const { return m_deviceSyncRunning; }
    void setDeviceSync(bool running, std::optional<double> progress);

    [[nodiscard]] bool showingNewDeviceSheet() const { return m_showingNewDeviceSheet; }
    void setShowingNewDeviceSheet(bool showing);
    [[nodiscard]] QString editingDeviceProfileID() const;
    Q_INVOKABLE void editDeviceProfile(const QString &profileID);
    Q_INVOKABLE void closeDeviceProfileEditor();

    [[nodiscard]] QVariantList storeNotices() const;
    Q_INVOKABLE void dismissStoreNotices();

    // What a screen was showing (its mode, search text, scroll position,
    // chosen row), kept under the screen's own keys while the window is
    // open, so the screen shows it again when it is chosen once more.
    // Absent (undefined in QML) when never kept.
    Q_INVOKABLE QVariant kept(const QString &key) const { return m_kept.value(key); }
    Q_INVOKABLE void keep(const QString &key, const QVariant &value);

    [[nodiscard]] QString selectedTrackID() const;
    [[nodiscard]] QString selectedAlbumID() const;
    [[nodiscard]] QString selectedEpisodeID() const;
    [[nodiscard]] QString selectedDeviceIDText() const;
    [[nodiscard]] QVariant deviceSyncProgressVariant() const;

Q_SIGNALS:
    void selectionChanged();
    void detailChanged();
    void discsChanged();
    void libraryChanged();
    void deviceSyncChanged();
    void sheetsChanged();
    void songColumnSharesChanged();
    void storeNoticesChanged();
    // For the window's device sync controller: compute this profile's diff;
    // go back to idle (never sent while a sync runs).
    void deviceDiffRequested(const zelto::DeviceProfile &profile);
    void deviceSyncResetRequested();

private:
    void connectLibrary();
    void discsUpdated();
    void ejectRequested();

    QPointer<ZeltoApp> m_app;
    std::unique_ptr<CDRipController> m_ripController;
    std::unique_ptr<DeviceSyncController> m_deviceSync;
    QPointer<Library> m_connectedLibrary;
    bool m_shown = false;

    Sidebar m_selection = Sidebar::Music;
    QString m_selectedDisc;
    QStringList m_discs;
    std::optional<Track> m_selectedTrack;
    std::optional<AlbumGroup> m_selectedAlbum;
    std::optional<Episode> m_selectedEpisode;
    std::optional<QUuid> m_selectedDeviceID;
    bool m_deviceSyncRunning = false;
    std::optional<double> m_deviceSyncProgress;
    bool m_showingNewDeviceSheet = false;
    std::optional<QUuid> m_editingDeviceProfileID;
    QVariantList m_songColumnShares{1, 1, 1};
    bool m_storeNoticesDismissed = false;
    QVariantHash m_kept;
    // The episode Podcasts had when another screen was chosen.
    std::optional<Episode> m_keptEpisode;
};

} // namespace zelto
