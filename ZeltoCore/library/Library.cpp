#include "Library.h"

#include "Clock.h"
#include "library/LibraryLog.h"
#include "library/StoreCodec.h"
#include "library/StoreWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelto {

namespace {

QUrl defaultLocation(const char *relativePath)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QUrl::fromLocalFile(base + u'/' + QLatin1String(relativePath));
}

const char *storeLabel(Library::Store store)
{
    switch (store) {
    case Library::Store::library: return "library.json";
    case Library::Store::playlists: return "playlists.json";
    case Library::Store::smartPlaylists: return "smartplaylists.json";
    case Library::Store::deviceProfiles: return "device_profiles.json";
    case Library::Store::podcasts: return "podcasts.json";
    }
    return "";
}

// Encodes with `encode` into a temporary file that replaces the old one only
// when complete, so a crash leaves either the old or the new file.
void writeStore(const QUrl &location, const std::function<bool(QIODevice &)> &encode)
{
    const QString path = location.toLocalFile();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Library::StoreFileError(Library::StoreFileError::Kind::folderNotCreated, folder,
                                      QStringLiteral("cannot create folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !encode(file) || !file.commit())
        throw Library::StoreFileError(Library::StoreFileError::Kind::writeFailed, path, file.errorString());
}

// For the small stores: encode whole, then write.
std::function<bool(QIODevice &)> bytes(std::function<QByteArray()> encode)
{
    return [encode = std::move(encode)](QIODevice &device) {
        const QByteArray data = encode();
        return device.write(data) == data.size();
    };
}

} // namespace

QString Library::StoreFileError::message() const
{
    if (m_kind == Kind::folderNotCreated)
        return QStringLiteral("The folder “%1” couldn’t be created.").arg(QFileInfo(m_path).fileName());
    if (m_kind == Kind::readFailed)
        return QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(m_path).fileName());
    return QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(m_path).fileName());
}

Library::Library(QUrl rootURL, QObject *parent) : QObject(parent), m_rootURL(std::move(rootURL))
{
    for (int i = 0; i < storeCount; ++i)
        m_writers[size_t(i)] = std::make_unique<StoreWriter>(QString::fromLatin1(storeLabel(Store(i))));

    m_tracks = loadList<Track>(Store::library, &StoreCodec::decodeTracks);
    m_playlists = loadList<Playlist>(Store::playlists, &StoreCodec::decodePlaylists);
    m_smartPlaylists = loadList<SmartPlaylist>(Store::smartPlaylists, &StoreCodec::decodeSmartPlaylists);
    m_deviceProfiles = loadList<DeviceProfile>(Store::deviceProfiles, &StoreCodec::decodeDeviceProfiles);
    loadPodcastStore();

    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Library::flush);
}

Library::~Library()
{
    flush();
}

// ---- loading -------------------------------------------------------------

namespace {
// Reads the whole file; nullopt when it does not exist, throws when it exists
// but cannot be read.
std::optional<QByteArray> readStoreFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Library::StoreFileError(Library::StoreFileError::Kind::readFailed, path, file.errorString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Library::StoreFileError(Library::StoreFileError::Kind::readFailed, path, file.errorString());
    return data;
}
} // namespace

template<typename T, typename Decode>
QList<T> Library::loadList(Store store, Decode decode)
{
    const QString path = storeURL(store).toLocalFile();
    QString reason;
    try {
        auto data = readStoreFile(path);
        if (!data)
            return {};
        return decode(std::move(*data));
    } catch (const StoreCodecError &e) {
        reason = e.message() + u' ' + e.detail();
    } catch (const Error &e) {
        reason = e.message();
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
    }
    qCWarning(lcLibrary) << "cannot load" << path << ":" << reason;
    m_failedToLoad[size_t(store)] = true;
    moveAside(store, path);
    return {};
}

void Library::loadPodcastStore()
{
    const auto lists = loadList<PodcastStore::Store>(Store::podcasts, [](QByteArray data) {
        return QList<PodcastStore::Store>{StoreCodec::decodePodcastStore(std::move(data))};
    });
    if (!lists.isEmpty()) {
        m_podcasts = lists.first().podcasts;
        m_episodes = lists.first().episodes;
    }
}

// Moved aside at load rather than before the first save: the file is out of
// the way before anything could replace it, and the person finds it next to
// the store however the run ends.
void Library::moveAside(Store store, const QString &path)
{
    const QString stamp = dateTimeFromDate(currentDate()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    if (QFile::rename(path, target)) {
        qCWarning(lcLibrary) << "moved unreadable store file to" << target;
        m_unreadablePath[size_t(store)].clear();
    } else {
        qCWarning(lcLibrary) << "cannot move unreadable store file" << path << "aside; it will not be saved over";
        m_unreadablePath[size_t(store)] = path;
    }
}

bool Library::readyToSave(Store store)
{
    QString &pending = m_unreadablePath[size_t(store)];
    if (pending.isEmpty())
        return true;
    if (QFileInfo::exists(pending))
        moveAside(store, pending);
    else
        pending.clear();
    return pending.isEmpty();
}

// ---- publishing and saving -----------------------------------------------

void Library::scheduleSave(Store store, std::function<void()> job)
{
    if (!readyToSave(store)) {
        qCWarning(lcLibrary) << "save of" << storeLabel(store) << "dropped: its unreadable file is still in place";
        return;
    }
    m_writers[size_t(store)]->submit(std::move(job));
}

// The old list goes to the writer with the new one so that, when it is the
// last reference, it is freed off the GUI thread.
void Library::setTracks(QList<Track> tracks)
{
    QList<Track> old = std::exchange(m_tracks, std::move(tracks));
    Q_EMIT tracksChanged();
    scheduleSave(Store::library, [snapshot = m_tracks, old = std::move(old)] { saveTracks(snapshot); });
}

void Library::setPlaylists(QList<Playlist> playlists)
{
    m_playlists = std::move(playlists);
    Q_EMIT playlistsChanged();
    scheduleSave(Store::playlists, [snapshot = m_playlists] { savePlaylists(snapshot); });
}

void Library::setSmartPlaylists(QList<SmartPlaylist> smartPlaylists)
{
    m_smartPlaylists = std::move(smartPlaylists);
    Q_EMIT smartPlaylistsChanged();
    scheduleSave(Store::smartPlaylists, [snapshot = m_smartPlaylists] { saveSmartPlaylists(snapshot); });
}

void Library::setDeviceProfiles(QList<DeviceProfile> profiles)
{
    m_deviceProfiles = std::move(profiles);
    Q_EMIT deviceProfilesChanged();
    scheduleSave(Store::deviceProfiles, [snapshot = m_deviceProfiles] { saveDeviceProfiles(snapshot); });
}

void Library::setPodcasts(QList<Podcast> podcasts)
{
    m_podcasts = std::move(podcasts);
    Q_EMIT podcastsChanged();
    savePodcastStoreLater();
}

void Library::setEpisodes(QList<Episode> episodes)
{
    m_episodes = std::move(episodes);
    Q_EMIT episodesChanged();
    savePodcastStoreLater();
}

void Library::setPodcastsAndEpisodes(QList<Podcast> podcasts, QList<Episode> episodes)
{
    m_podcasts = std::move(podcasts);
    m_episodes = std::move(episodes);
    Q_EMIT podcastsChanged();
    Q_EMIT episodesChanged();
    savePodcastStoreLater();
}

void Library::savePodcastStoreLater()
{
    scheduleSave(Store::podcasts,
                 [podcasts = m_podcasts, episodes = m_episodes] { savePodcasts(podcasts, episodes); });
}

void Library::setDownloadProgress(QHash<QUuid, double> progress)
{
    if (progress == m_downloadProgress)
        return;
    m_downloadProgress = std::move(progress);
    Q_EMIT downloadProgressChanged();
}

void Library::flush()
{
    for (auto &writer : m_writers)
        writer->flush();
}

int Library::saveCount(Store store) const
{
    return m_writers[size_t(store)]->submittedCount();
}

int Library::writeCount(Store store) const
{
    return m_writers[size_t(store)]->writtenCount();
}

// ---- locations and save functions -----------------------------------------

QUrl Library::libraryURL() { return libraryURLOverride.value_or(defaultLocation("Halvorine/library.json")); }
QUrl Library::playlistsURL() { return playlistsURLOverride.value_or(defaultLocation("Zelto/playlists.json")); }
QUrl Library::smartPlaylistsURL()
{
    return smartPlaylistsURLOverride.value_or(defaultLocation("Zelto/smartplaylists.json"));
}
QUrl Library::deviceProfilesURL()
{
    return deviceProfilesURLOverride.value_or(defaultLocation("Zelto/device_profiles.json"));
}
QUrl Library::podcastsURL() { return podcastsURLOverride.value_or(defaultLocation("Zelto/podcasts.json")); }

QUrl Library::storeURL(Store store)
{
    switch (store) {
    case Store::library: return libraryURL();
    case Store::playlists: return playlistsURL();
    case Store::smartPlaylists: return smartPlaylistsURL();
    case Store::deviceProfiles: return deviceProfilesURL();
    case Store::podcasts: return podcastsURL();
    }
    return {};
}

void Library::saveTracks(const QList<Track> &tracks)
{
    writeStore(libraryURL(), [&](QIODevice &device) { return StoreCodec::writeTracks(tracks, device); });
}

void Library::savePlaylists(const QList<Playlist> &playlists)
{
    writeStore(playlistsURL(), bytes([&] { return StoreCodec::encodePlaylists(playlists); }));
}

void Library::saveSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists)
{
    writeStore(smartPlaylistsURL(), bytes([&] { return StoreCodec::encodeSmartPlaylists(smartPlaylists); }));
}

void Library::saveDeviceProfiles(const QList<DeviceProfile> &profiles)
{
    writeStore(deviceProfilesURL(), bytes([&] { return StoreCodec::encodeDeviceProfiles(profiles); }));
}

void Library::savePodcasts(const QList<Podcast> &podcasts, const QList<Episode> &episodes)
{
    writeStore(podcastsURL(), bytes([&] { return StoreCodec::encodePodcastStore(podcasts, episodes); }));
}

} // namespace zelto
