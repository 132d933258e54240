#pragma once

#include "platform/VolumeEventSource.h"
#include "sync/DeviceProfile.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("platform/VolumeMonitor.h")

namespace zelto {

class Library;
class VolumeMonitor;

// The state of the device profile editor sheet, for a new profile (a
// mounted removable volume no profile is bound to, maybe narrowed to a
// subfolder) or an existing one. Nothing is stored before save(). Save is
// refused, with the reason, for any root or folder a sync could not safely
// own (the sync's own check, plus the device's placement).
class DeviceProfileEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY sourcesChanged)
    Q_PROPERTY(zelto::VolumeMonitor *volumeMonitor READ volumeMonitor WRITE setVolumeMonitor NOTIFY sourcesChanged)
    // Set once, before the sheet shows; empty for a new profile.
    Q_PROPERTY(QString existingProfileID READ existingProfileID WRITE setExistingProfileID NOTIFY loaded)
    Q_PROPERTY(bool isNew READ isNew NOTIFY loaded)

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString rootPath READ rootPath NOTIFY changed)
    Q_PROPERTY(int syncScope READ syncScope WRITE setSyncScope NOTIFY changed)
    Q_PROPERTY(int outputFormat READ outputFormat WRITE setOutputFormat NOTIFY changed)
    Q_PROPERTY(qint64 transcodeBitrate READ transcodeBitrate WRITE setTranscodeBitrate NOTIFY changed)
    Q_PROPERTY(int folderStructure READ folderStructure WRITE setFolderStructure NOTIFY changed)
    Q_PROPERTY(bool syncPodcasts READ syncPodcasts WRITE setSyncPodcasts NOTIFY changed)
    Q_PROPERTY(QString musicFolder READ musicFolder WRITE setMusicFolder NOTIFY changed)
    Q_PROPERTY(QString podcastsFolder READ podcastsFolder WRITE setPodcastsFolder NOTIFY changed)
    Q_PROPERTY(QString playlistsFolder READ playlistsFolder WRITE setPlaylistsFolder NOTIFY changed)

    Q_PROPERTY(bool hasVolumes READ hasVolumes NOTIFY volumesChanged)
    Q_PROPERTY(QVariantList availableVolumes READ availableVolumes NOTIFY volumesChanged)
    Q_PROPERTY(int volumePickerIndex READ volumePickerIndex NOTIFY volumesChanged)
    Q_PROPERTY(bool hasSelectedVolume READ hasSelectedVolume NOTIFY changed)
    Q_PROPERTY(QString selectedVolumeName READ selectedVolumeName NOTIFY changed)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath NOTIFY changed)
    Q_PROPERTY(QString chosenRootPath READ chosenRootPath NOTIFY changed)

    Q_PROPERTY(QVariantList playlists READ playlists NOTIFY changed)
    Q_PROPERTY(QVariantList smartPlaylists READ smartPlaylists NOTIFY changed)
    Q_PROPERTY(QVariantList podcasts READ podcasts NOTIFY changed)

    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)

public:

    explicit DeviceProfileEditor(QObject *parent = nullptr);
    ~DeviceProfileEditor() override;

    [[nodiscard]] Library *library() const { return m_library; }
    [[nodiscard]] VolumeMonitor *volumeMonitor() const { return m_volumeMonitor; }
    void setLibrary(Library *library);
    void setVolumeMonitor(VolumeMonitor *monitor);
    [[nodiscard]] QString existingProfileID() const;
    void setExistingProfileID(const QString &id);
    [[nodiscard]] bool isNew() const { return !m_existing; }

    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QString rootPath() const { return m_rootPath; }
    [[nodiscard]] int syncScope() const { return int(m_syncScope); }
    [[nodiscard]] int outputFormat() const { return int(m_outputFormat); }
    [[nodiscard]] qint64 transcodeBitrate() const { return m_transcodeBitrate; }
    [[nodiscard]] int folderStructure() const { return int(m_folderStructure); }
    [[nodiscard]] bool syncPodcasts() const { return m_syncPodcasts; }
    [[nodiscard]] QString musicFolder() const { return m_musicFolder; }
    [[nodiscard]] QString podcastsFolder() const { return m_podcastsFolder; }
    [[nodiscard]] QString playlistsFolder() const { return m_playlistsFolder; }
    void setName(const QString &name);
    void setSyncScope(int scope);
    void setOutputFormat(int format);
    void setTranscodeBitrate(qint64 bitrate);
    void setFolderStructure(int structure);
    void setSyncPodcasts(bool sync);
    void setMusicFolder(const QString &folder);
    void setPodcastsFolder(const QString &folder);
    void setPlaylistsFolder(const QString &folder);

    [[nodiscard]] bool hasVolumes() const;
    // The mounted volumes no profile is bound to: {name, path} each.
    [[nodiscard]] QList<MountedVolume> availableVolumeList() const;
    [[nodiscard]] QVariantList availableVolumes() const;
    // 0 for "Select a device…", else 1 + the selected volume's place.
    [[nodiscard]] int volumePickerIndex() const;
    [[nodiscard]] bool hasSelectedVolume() const { return m_selectedVolume.has_value(); }
    [[nodiscard]] QString selectedVolumeName() const { return m_selectedVolume ? m_selectedVolume->name : QString(); }
    [[nodiscard]] QString selectedFolderPath() const { return m_selectedFolder; }
    [[nodiscard]] QString chosenRootPath() const;

    [[nodiscard]] QVariantList playlists() const;
    [[nodiscard]] QVariantList smartPlaylists() const;
    [[nodiscard]] QVariantList podcasts() const;
    Q_INVOKABLE void setPlaylistSelected(const QString &id, bool selected);
    Q_INVOKABLE void setSmartPlaylistSelected(const QString &id, bool selected);
    Q_INVOKABLE void setPodcastEnabled(const QString &id, bool enabled);

    // The person picked a volume (-1: "Select a device…"); a chosen
    // subfolder goes, and a blank name takes the volume's.
    Q_INVOKABLE void chooseVolume(int availableIndex);
    Q_INVOKABLE void resetSubfolder();
    // Ask for the folder panel; its answer comes to folderChosen.
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void folderChosen(const QUrl &folder);
    // The folder panel's "New Folder": makes `name` in `parent`. The new
    // folder's path, or "" with the reason in {"error"}: {"path", "error"}.
    Q_INVOKABLE QVariantMap createFolder(const QUrl &parent, const QString &name);

    // The profile save() would store (id empty for a new one).
    [[nodiscard]] DeviceProfile draft() const;
    [[nodiscard]] bool canSave() const;
    // Why the draft may not be saved, or empty.
    [[nodiscard]] QString problem() const;
    // Stores the profile; false (nothing stored) when it may not be saved.
    Q_INVOKABLE bool save();

    [[nodiscard]] static QString trimmed(const QString &text);

Q_SIGNALS:
    void sourcesChanged();
    void loaded();
    void changed();
    void volumesChanged();
    // Show the folder panel: its starting folder (may be empty), message,
    // and whether it may make folders.
    void folderPanelRequested(const QUrl &startFolder, const QString &message, bool allowsCreation);

private:
    void load();
    template<typename T>
    void assign(T &field, const T &value);

    QPointer<Library> m_library;
    QPointer<VolumeMonitor> m_volumeMonitor;
    std::optional<DeviceProfile> m_existing;

    QString m_name;
    QString m_rootPath;
    SyncScope m_syncScope = SyncScope::fullLibrary;
    QList<QUuid> m_selectedPlaylists;        // insertion order, each once
    QList<QUuid> m_selectedSmartPlaylists;
    OutputFormat m_outputFormat = OutputFormat::keepSource;
    qint64 m_transcodeBitrate = 320;
    FolderStructure m_folderStructure = FolderStructure::artistAlbumTrack;
    bool m_syncPodcasts = true;
    QMap<QUuid, PodcastDeviceConfig> m_podcastConfigs;
    QString m_musicFolder = QStringLiteral("Music");
    QString m_podcastsFolder = QStringLiteral("Podcasts");
    QString m_playlistsFolder = QStringLiteral("Playlists");
    std::optional<MountedVolume> m_selectedVolume;
    QString m_selectedFolder;
};

} // namespace zelto
