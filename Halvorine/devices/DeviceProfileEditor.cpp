/*
 * Holds an editable copy of one device profile for a QML sheet and turns it into a stored profile
 * on save. A new editor takes its format and bitrate defaults from settings; setting
 * existingProfileID after the library loads a stored profile instead. chooseVolume, chooseFolder
 * and folderChosen decide the root. draft() assembles the profile, problem() runs the sync's check
 * on it against current mounts and profiles, and save() writes it only when canSave agrees.
 */
#include "devices/DeviceProfileEditor.h"

#include "devices/SourceSlot.h"
#include "library/Library.h"
#include "platform/MountTable.h"
#include "platform/VolumeMonitor.h"
#include "shell/FolderChoice.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/ZeltoDeviceFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace zelto {

namespace {

// Profile, playlist and podcast ids reach QML in this form: upper case, without braces.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A blank or all-space folder text falls back, so "  " gives "Music" for the music folder.
QString folderName(const QString &text, const QString &fallback)
{
    const QString name = DeviceProfileEditor::trimmed(text);
    return name.isEmpty() ? fallback : name;
}

// Keeps the list free of duplicates, in append order. Removal drops every copy.
void setMember(QList<QUuid> &list, const QUuid &id, bool member)
{
    if (member && !list.contains(id))
        list.append(id);
    else if (!member)
        list.removeAll(id);
}

} // namespace

DeviceProfileEditor::DeviceProfileEditor(QObject *parent) : QObject(parent)
{
    // A new profile starts from the Formats settings, read once.
    const QSettings settings(QStringLiteral("Zelto"), QStringLiteral("Halvorine"));
    // A missing or unrecognised format setting falls back to keepSource.
    m_outputFormat = outputFormatFromString(settings.value(QStringLiteral("defaultOutputFormat")).toString())
                         .value_or(OutputFormat::keepSource);
    bool ok = false;
    const qint64 bitrate = settings.value(QStringLiteral("defaultBitrate")).toLongLong(&ok);
    // toLongLong reports failure for a missing or non-numeric value, which leaves 320.
    m_transcodeBitrate = ok ? bitrate : 320;
}

DeviceProfileEditor::~DeviceProfileEditor() = default;

QString DeviceProfileEditor::trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Blank means a space, a tab or any Unicode space separator, such as the no-break space.
    // Unlike QString::trimmed, this keeps newlines and other control characters.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

template<typename T>
void DeviceProfileEditor::assign(T &field, const T &value)
{
    // An equal value emits nothing.
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void DeviceProfileEditor::setLibrary(Library *library)
{
    if (!rebind(m_library, library, this))
        return;
    if (m_library) {
        // Profiles decide which volumes are still free, and the playlist and podcast lists come
        // from the library. So each of these four signals re-announces both.
        for (auto signal : {&Library::deviceProfilesChanged, &Library::playlistsChanged,
                            &Library::smartPlaylistsChanged, &Library::podcastsChanged})
            connect(m_library, signal, this, [this] {
                Q_EMIT volumesChanged();
                Q_EMIT changed();
            });
    }
    Q_EMIT sourcesChanged();
    Q_EMIT volumesChanged();
    Q_EMIT changed();
}

void DeviceProfileEditor::setVolumeMonitor(VolumeMonitor *monitor)
{
    if (!rebind(m_volumeMonitor, monitor, this))
        return;
    // The picker follows the volumes live; the selection stays when its
    // volume goes.
    if (m_volumeMonitor)
        connect(m_volumeMonitor, &VolumeMonitor::volumesChanged, this, [this] {
            Q_EMIT volumesChanged();
            Q_EMIT changed();
        });
    Q_EMIT sourcesChanged();
    Q_EMIT volumesChanged();
    Q_EMIT changed();
}

QString DeviceProfileEditor::existingProfileID() const
{
    return m_existing ? idText(m_existing->id) : QString();
}

void DeviceProfileEditor::setExistingProfileID(const QString &id)
{
    const QUuid uuid(id);
    // A null id, a missing library, or a profile already loaded does nothing. The library
    // therefore has to be set before the id, or the id is dropped. An id with no stored profile
    // leaves the editor new.
    if (uuid.isNull() || !m_library || (m_existing && m_existing->id == uuid))
        return;
    const DeviceProfile *found = m_library->findDeviceProfile(uuid);
    if (!found)
        return;
    // The profile is copied, so later library changes do not reach the loaded values.
    m_existing = *found;
    load();
}

void DeviceProfileEditor::load()
{
    const DeviceProfile &p = *m_existing;
    m_name = p.name;
    m_rootPath = p.rootPath;
    m_syncScope = p.syncScope;
    m_selectedPlaylists.clear();
    m_selectedSmartPlaylists.clear();
    // Stored lists go through setMember, so duplicate ids collapse.
    for (const QUuid &id : p.playlistIDs)
        setMember(m_selectedPlaylists, id, true);
    for (const QUuid &id : p.smartPlaylistIDs)
        setMember(m_selectedSmartPlaylists, id, true);
    m_outputFormat = p.outputFormat;
    m_transcodeBitrate = p.transcodeBitrate;
    m_folderStructure = p.folderStructure;
    m_syncPodcasts = p.syncPodcasts;
    m_podcastConfigs = p.podcastConfigs;
    m_musicFolder = p.musicFolder;
    m_podcastsFolder = p.podcastsFolder;
    m_playlistsFolder = p.playlistsFolder;
    Q_EMIT loaded();
    Q_EMIT changed();
}

void DeviceProfileEditor::setName(const QString &name) { assign(m_name, name); }
// Only 1 selects playlists; any other int means the full library.
void DeviceProfileEditor::setSyncScope(int scope) { assign(m_syncScope, scope == 1 ? SyncScope::selectedPlaylists : SyncScope::fullLibrary); }
void DeviceProfileEditor::setOutputFormat(int format)
{
    // An index outside allOutputFormats is ignored rather than clamped.
    if (format >= 0 && format < int(allOutputFormats.size()))
        assign(m_outputFormat, allOutputFormats[size_t(format)]);
}
void DeviceProfileEditor::setTranscodeBitrate(qint64 bitrate) { assign(m_transcodeBitrate, bitrate); }
void DeviceProfileEditor::setFolderStructure(int structure)
{
    if (structure >= 0 && structure < int(allFolderStructures.size()))
        assign(m_folderStructure, allFolderStructures[size_t(structure)]);
}
void DeviceProfileEditor::setSyncPodcasts(bool sync) { assign(m_syncPodcasts, sync); }
void DeviceProfileEditor::setMusicFolder(const QString &folder) { assign(m_musicFolder, folder); }
void DeviceProfileEditor::setPodcastsFolder(const QString &folder) { assign(m_podcastsFolder, folder); }
void DeviceProfileEditor::setPlaylistsFolder(const QString &folder) { assign(m_playlistsFolder, folder); }

bool DeviceProfileEditor::hasVolumes() const
{
    return m_volumeMonitor && !m_volumeMonitor->volumes().isEmpty();
}

QList<MountedVolume> DeviceProfileEditor::availableVolumeList() const
{
    QList<MountedVolume> offered;
    if (!m_volumeMonitor)
        return offered;
    const QList<DeviceProfile> profiles = m_library ? QList<DeviceProfile>(m_library->deviceProfiles()) : QList<DeviceProfile>();
    for (const MountedVolume &volume : m_volumeMonitor->volumes()) {
        const QString path = volume.path();
        const auto bound = [&](const auto &test) { return std::any_of(profiles.begin(), profiles.end(), test); };
        // A volume is held back when a profile's root is exactly its mount path. It is also held
        // back when its marker file carries an id that a stored profile has, even if that
        // profile's root path differs.
        if (bound([&](const DeviceProfile &p) { return p.rootPath == path; }))
            continue;
        const auto marker = ZeltoDeviceFile::read(volume.url);
        if (marker && bound([&](const DeviceProfile &p) { return p.id == marker->id; }))
            continue;
        offered.append(volume);
    }
    return offered;
}

QVariantList DeviceProfileEditor::availableVolumes() const
{
    QVariantList list;
    for (const MountedVolume &volume : availableVolumeList())
        list.append(QVariantMap{{QStringLiteral("name"), volume.name}, {QStringLiteral("path"), volume.path()}});
    return list;
}

int DeviceProfileEditor::volumePickerIndex() const
{
    if (!m_selectedVolume)
        return 0;
    // Position among the offered volumes, shifted past the placeholder, so the second offered
    // volume gives 2. A selection that vanished or became bound gives 0, though m_selectedVolume
    // stays set.
    const int index = int(availableVolumeList().indexOf(*m_selectedVolume));
    return index < 0 ? 0 : index + 1;
}

QString DeviceProfileEditor::chosenRootPath() const
{
    // A chosen subfolder wins over the volume's own path. With neither, the root is empty and save
    // is refused.
    if (!m_selectedFolder.isEmpty())
        return m_selectedFolder;
    return m_selectedVolume ? m_selectedVolume->path() : QString();
}

QVariantList DeviceProfileEditor::playlists() const
{
    QVariantList list;
    if (!m_library)
        return list;
    for (const Playlist &playlist : m_library->playlists())
        list.append(QVariantMap{{QStringLiteral("id"), idText(playlist.id)},
                                {QStringLiteral("name"), playlist.name},
                                {QStringLiteral("selected"), m_selectedPlaylists.contains(playlist.id)}});
    return list;
}

QVariantList DeviceProfileEditor::smartPlaylists() const
{
    QVariantList list;
    if (!m_library)
        return list;
    for (const SmartPlaylist &playlist : m_library->smartPlaylists())
        list.append(QVariantMap{{QStringLiteral("id"), idText(playlist.id)},
                                {QStringLiteral("name"), playlist.name},
                                {QStringLiteral("selected"), m_selectedSmartPlaylists.contains(playlist.id)}});
    return list;
}

QVariantList DeviceProfileEditor::podcasts() const
{
    QVariantList list;
    if (!m_library)
        return list;
    for (const Podcast &podcast : m_library->podcasts()) {
        const auto config = m_podcastConfigs.constFind(podcast.id);
        list.append(QVariantMap{{QStringLiteral("id"), idText(podcast.id)},
                                {QStringLiteral("title"), podcast.title},
                                {QStringLiteral("enabled"), config == m_podcastConfigs.constEnd() || config->enabled}});
    }
    return list;
}

void DeviceProfileEditor::setPlaylistSelected(const QString &id, bool selected)
{
    setMember(m_selectedPlaylists, QUuid(id), selected);
    // changed is emitted even when membership did not change.
    Q_EMIT changed();
}

void DeviceProfileEditor::setSmartPlaylistSelected(const QString &id, bool selected)
{
    setMember(m_selectedSmartPlaylists, QUuid(id), selected);
    Q_EMIT changed();
}

void DeviceProfileEditor::setPodcastEnabled(const QString &id, bool enabled)
{
    // Inserting replaces any earlier config for that podcast.
    m_podcastConfigs.insert(QUuid(id), PodcastDeviceConfig{enabled});
    Q_EMIT changed();
}

void DeviceProfileEditor::chooseVolume(int availableIndex)
{
    // The index is taken against a fresh offered list, in the order availableVolumes shows. -1 or
    // any out-of-range index clears the selection. The name is written directly, so only the final
    // changed announces it.
    const QList<MountedVolume> offered = availableVolumeList();
    std::optional<MountedVolume> volume;
    if (availableIndex >= 0 && availableIndex < offered.size())
        volume = offered[availableIndex];
    m_selectedVolume = volume;
    m_selectedFolder.clear();
    if (volume && trimmed(m_name).isEmpty())
        m_name = volume->name;
    Q_EMIT volumesChanged();
    Q_EMIT changed();
}

void DeviceProfileEditor::resetSubfolder()
{
    assign(m_selectedFolder, QString());
}

void DeviceProfileEditor::chooseFolder()
{
    // A new profile browses inside the selected volume and may make folders; with no volume
    // selected, no panel is requested. An existing profile gets a panel with no starting folder
    // that cannot make folders.
    if (isNew()) {
        if (m_selectedVolume)
            Q_EMIT folderPanelRequested(m_selectedVolume->url,
                                        QStringLiteral("Choose the subfolder on %1 to sync music into.")
                                            .arg(m_selectedVolume->name),
                                        true);
        return;
    }
    Q_EMIT folderPanelRequested({}, QStringLiteral("Choose the root folder on the device for synced music."), false);
}

void DeviceProfileEditor::folderChosen(const QUrl &folder)
{
    if (folder.isEmpty() || !folder.isLocalFile())
        return;
    const QString path = folder.toLocalFile();
    // For a new profile the answer is a subfolder, taken only while a volume is selected. For an
    // existing profile it replaces the root at once, and a blank name takes the URL's file name.
    if (isNew()) {
        if (m_selectedVolume)
            assign(m_selectedFolder, path);
        return;
    }
    m_rootPath = path;
    if (trimmed(m_name).isEmpty())
        m_name = folder.fileName();
    Q_EMIT changed();
}

QVariantMap DeviceProfileEditor::createFolder(const QUrl &parent, const QString &name)
{
    return FolderChoice::createFolder(parent, name);
}

DeviceProfile DeviceProfileEditor::draft() const
{
    // Starting from the stored profile keeps fields the sheet does not edit, such as
    // manualTrackIDs. A new profile gets a null id.
    DeviceProfile profile = m_existing.value_or(DeviceProfile{});
    if (!m_existing)
        profile.id = QUuid();
    profile.name = trimmed(m_name);
    // An existing profile keeps its own root, which changes only through folderChosen. A new
    // profile takes the subfolder or the volume path.
    profile.rootPath = m_existing ? m_rootPath : chosenRootPath();
    profile.syncScope = m_syncScope;
    profile.playlistIDs = m_selectedPlaylists;
    profile.smartPlaylistIDs = m_selectedSmartPlaylists;
    profile.outputFormat = m_outputFormat;
    profile.transcodeBitrate = m_transcodeBitrate;
    profile.folderStructure = m_folderStructure;
    profile.syncPlaylists = true;
    profile.syncPodcasts = m_syncPodcasts;
    profile.podcastConfigs = m_podcastConfigs;
    profile.musicFolder = folderName(m_musicFolder, QStringLiteral("Music"));
    profile.podcastsFolder = folderName(m_podcastsFolder, QStringLiteral("Podcasts"));
    profile.playlistsFolder = folderName(m_playlistsFolder, QStringLiteral("Playlists"));
    return profile;
}

QString DeviceProfileEditor::problem() const
{
    const DeviceProfile profile = draft();
    // An empty root has no problem to report; canSave refuses it separately.
    if (profile.rootPath.isEmpty())
        return {};
    DeviceProfileCheck::Surroundings surroundings;
    if (m_volumeMonitor) {
        for (const MountedVolume &volume : m_volumeMonitor->volumes())
            surroundings.removableMounts.append(volume.path());
    }
    surroundings.mounts = DeviceProfileCheck::currentMounts();
    if (m_library)
        surroundings.profiles = m_library->deviceProfiles();
    // The library root goes in as a local path, or empty without a library.
    const QString libraryRoot = m_library ? m_library->rootURL().toLocalFile() : QString();
    return DeviceProfileCheck::problem(profile, libraryRoot, surroundings).value_or(QString());
}

bool DeviceProfileEditor::canSave() const
{
    const DeviceProfile profile = draft();
    // problem() builds its own draft again and reads the current mounts on each call.
    return m_library && !profile.name.isEmpty() && !profile.rootPath.isEmpty() && problem().isEmpty();
}

bool DeviceProfileEditor::save()
{
    if (!canSave())
        return false;
    DeviceProfile profile = draft();
    // A new profile is first created from its name and root. Its id and hand-assigned tracks are
    // then copied into the draft, so the update writes every other field onto that new record.
    if (!m_existing) {
        const DeviceProfile added = m_library->addDeviceProfile(profile.name, profile.rootPath);
        profile.id = added.id;
        profile.manualTrackIDs = added.manualTrackIDs;
    }
    m_library->updateDeviceProfile(profile);
    return true;
}

} // namespace zelto
