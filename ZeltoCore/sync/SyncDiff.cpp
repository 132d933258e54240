#include "sync/SyncDiff.h"

#include "files/LibraryOrganizer.h"
#include "records/AudioFormat.h"
#include "playlists/SmartRuleEngine.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceFolderScan.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/DeviceWriter.h"
#include "sync/PodcastSyncer.h"
#include "sync/SyncDiffTesting.h"
#include "sync/Transcoder.h"
#include "platform/FileError.h"
#include "platform/StaleTemporaries.h"
#include "Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

std::function<std::optional<struct stat>(const QString &relative)> SyncDiffTesting::lookUp;

namespace {

QString extensionFor(const Track &track, OutputFormat format)
{
    switch (format) {
    case OutputFormat::mp3:
        return QStringLiteral("mp3");
    case OutputFormat::aac:
        return QStringLiteral("m4a");
    case OutputFormat::keepSource:
        break;
    }
    return QFileInfo(track.url.path()).suffix().toLower();
}

QString joinPath(const QString &folder, const QString &name)
{
    if (name.isEmpty())
        return folder;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

int utf8Bytes(const QString &text)
{
    return int(text.toUtf8().size());
}

// The path of `trackPath` below the library root, or nothing when it does
// not lie there or would leave the folder it is put in.
std::optional<QString> mirroredPath(const QString &trackPath, const QString &libraryRoot)
{
    QString root = libraryRoot;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
    if (root.isEmpty() || !trackPath.startsWith(prefix))
        return std::nullopt;
    QString relative = trackPath.mid(prefix.size());
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || utf8Bytes(part) > LibraryOrganizer::kMaxComponentBytes)
            return std::nullopt;
    }
    return relative;
}

// The library file as a copy made now would find it.
std::optional<struct stat> sourceStatus(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

// Whether the copy `onDevice` at a name the device's list knows holds the
// track as the profile would put it there now. An unreadable library file
// leaves the track's own copy current.
bool recordedCopyIsCurrent(const DeviceCopies::Copy &copy, const Track &track, const DeviceProfile &profile,
                           const std::optional<struct stat> &source, const struct stat &onDevice)
{
    if (copy.trackID != track.id || copy.deviceSize != qint64(onDevice.st_size))
        return false;
    if (profile.outputFormat == OutputFormat::keepSource
            ? copy.output != OutputFormat::keepSource
            : copy.output != profile.outputFormat || copy.bitrate != profile.transcodeBitrate)
        return false;
    return !source || (copy.sourceSize == qint64(source->st_size) && copy.sourceModified == DeviceCopies::nanoseconds(source->st_mtim));
}

// Whether a converted file's bit rate, as its audio headers give it, is the
// one asked: encoders that aim at an average stray a little from it, and the
// rates a profile offers lie further apart.
bool isBitrateAsked(qint64 found, qint64 asked)
{
    return std::abs(found - asked) * 100 <= asked * 6;
}

// Whether the library file at `sourcePath` and the device file open at
// `deviceFd` hold the same bytes, read to their ends.
bool sameBytes(const QString &sourcePath, int deviceFd)
{
    const DeviceFiles::Fd source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0 || deviceFd < 0)
        return false;
    static constexpr qsizetype kChunk = 256 * 1024;
    QByteArray a(kChunk, Qt::Uninitialized), b(kChunk, Qt::Uninitialized);
    const auto fill = [](int fd, QByteArray &buffer) -> qsizetype {
        qsizetype filled = 0;
        while (filled < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + filled, std::size_t(buffer.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            filled += got;
        }
        return filled;
    };
    for (;;) {
        const qsizetype gotA = fill(source.get(), a);
        const qsizetype gotB = fill(deviceFd, b);
        if (gotA < 0 || gotB < 0 || gotA != gotB || std::memcmp(a.constData(), b.constData(), std::size_t(gotA)) != 0)
            return false;
        if (gotA < kChunk)
            return true;
    }
}

// A file from before the device kept its list, at a name no other track
// could have had, is taken for the track's copy only when it proves to be
// one: a name, a size or a time says nothing of which track a file holds. A
// copy holds the library file's bytes and is not older than it by more than
// the 2 s a FAT volume's times may lag. A conversion was made after the
// library file last changed, in the format and at the bit rate asked (its
// own audio headers say), and its own length and tags say it is this track:
// within a second of the library file's length, and its title and artist,
// where it carries them, the library file's.
bool olderCopyIsCurrent(const QString &sourcePath, const std::optional<struct stat> &source,
                        const struct stat &onDevice, const DeviceProfile &profile,
                        const std::function<DeviceFiles::Fd()> &openCopy)
{
    if (!source)
        return true;   // nothing to copy it from; the file there stays
    const qint64 sourceTime = DeviceCopies::nanoseconds(source->st_mtim);
    const qint64 deviceTime = DeviceCopies::nanoseconds(onDevice.st_mtim);
    if (profile.outputFormat == OutputFormat::keepSource) {
        if (source->st_size != onDevice.st_size || sourceTime > deviceTime + 2'000'000'000)
            return false;
        const DeviceFiles::Fd copy = openCopy();
        return sameBytes(sourcePath, copy.get());
    }
    // A conversion is made after the file it is made from was last changed.
    if (sourceTime > deviceTime)
        return false;
    const DeviceFiles::Fd copy = openCopy();
    const auto made = Transcoder::madeFileFacts(copy.get(), profile.outputFormat);
    if (!made || !isBitrateAsked(made->kbps, profile.transcodeBitrate) || made->lengthMs < 0)
        return false;
    const auto own = Transcoder::sourceFacts(sourcePath);
    if (!own || own->lengthMs < 0 || std::abs(made->lengthMs - own->lengthMs) > 1000)
        return false;
    const auto agrees = [](const QString &carried, const QString &theirs) {
        return carried.isEmpty() || carried == theirs;
    };
    return agrees(made->title, own->title) && agrees(made->artist, own->artist);
}

// Looks files up on the device as the writer reaches them: from the root
// opened once, never through a link, never onto another file system. The
// last folder stays open, since tracks come album by album.
class DeviceLookup
{
public:
    explicit DeviceLookup(const DeviceWriter &device) : m_device(device) { }

    // The file's status, or nothing when it is not there as the writer would reach it.
    std::optional<struct stat> status(const QString &path)
    {
        const auto relative = m_device.relativePath(path);
        if (!relative)
            return std::nullopt;
        if (SyncDiffTesting::lookUp)
            return SyncDiffTesting::lookUp(*relative);
        const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : relative->left(slash);
        const QString name = slash < 0 ? *relative : relative->mid(slash + 1);
        if (!m_folder || *m_folder != folder) {
            m_folder = folder;
            try {
                m_folderFd = m_device.openFolder(folder, false);
            } catch (const FileError &) {
                m_folderFd = DeviceFiles::Fd();
            }
        }
        struct stat info {};
        if (m_folderFd.get() < 0
            || ::fstatat(m_folderFd.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    }

    // The regular file for reading, never through a link; -1 when it cannot be.
    DeviceFiles::Fd open(const QString &path)
    {
        if (!status(path) || m_folderFd.get() < 0)
            return DeviceFiles::Fd();
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        return DeviceFiles::Fd(::openat(m_folderFd.get(), QFile::encodeName(name).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }

private:
    const DeviceWriter &m_device;
    std::optional<QString> m_folder;
    DeviceFiles::Fd m_folderFd;
};

// "01 Waterloo.mp3" numbered: "01 Waterloo (2).mp3", the name cut so the
// component stays within 255 bytes.
QString numberedPath(const QString &path, int number)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    while (!base.isEmpty() && utf8Bytes(base + suffix + extension) > LibraryOrganizer::kMaxComponentBytes) {
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return folder + base + suffix + extension;
}

} // namespace

QString SyncDiff::musicFolderPath(const DeviceProfile &profile)
{
    return joinPath(profile.rootPath, profile.musicFolder);
}

QString SyncDiff::podcastsFolderPath(const DeviceProfile &profile)
{
    return joinPath(profile.rootPath, profile.podcastsFolder);
}

QUrl SyncDiff::destinationURL(const Track &track, const DeviceProfile &profile, const QUrl &libraryRoot)
{
    using LibraryOrganizer::safeComponent;
    const QString base = musicFolderPath(profile);
    const QString extension = extensionFor(track, profile.outputFormat);
    const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    const QString ownName = QFileInfo(track.url.path()).completeBaseName();
    const QString titleText = track.title.isEmpty() ? ownName : track.title;

    QString relative;
    switch (profile.folderStructure) {
    case FolderStructure::artistAlbumTrack: {
        const QString artist = safeComponent(track.albumArtist.isEmpty() ? track.artist : track.albumArtist,
                                             QStringLiteral("Unknown Artist"));
        const QString album = safeComponent(track.album, QStringLiteral("Unknown Album"));
        const QString prefix = track.trackNumber
                                   ? QString::asprintf("%02lld ", static_cast<long long>(*track.trackNumber))
                                   : QString();
        const int reserved = utf8Bytes(prefix) + utf8Bytes(dotExtension);
        relative = artist + QLatin1Char('/') + album + QLatin1Char('/') + prefix
                   + safeComponent(titleText, QStringLiteral("Track"), reserved) + dotExtension;
        break;
    }
    case FolderStructure::flat: {
        const QString artist = LibraryOrganizer::sanitize(track.artist);
        const QString title = safeComponent(titleText, QStringLiteral("Track"), utf8Bytes(dotExtension));
        const QString name = artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
        relative = safeComponent(name, QStringLiteral("Track"), utf8Bytes(dotExtension)) + dotExtension;
        break;
    }
    case FolderStructure::mirrorLibrary: {
        // The library's own names may hold what the device's file system
        // refuses (FAT and exFAT take no ? < > : * | " \), so every
        // component passes the same sanitiser as names made from tags.
        const QString trackPath = track.url.toLocalFile();
        const auto mirrored = mirroredPath(trackPath, libraryRoot.toLocalFile());
        QStringList parts =
            mirrored ? mirrored->split(QLatin1Char('/')) : QStringList{QFileInfo(trackPath).fileName()};
        QString last = parts.takeLast();
        if (const qsizetype dot = last.lastIndexOf(QLatin1Char('.')); dot >= 0)
            last.truncate(dot);
        for (QString &part : parts)
            part = safeComponent(part, QStringLiteral("Folder"));
        parts.append(safeComponent(last, QStringLiteral("Track"), utf8Bytes(dotExtension)) + dotExtension);
        relative = parts.join(QLatin1Char('/'));
        break;
    }
    }
    QString result = joinPath(base, relative);
    if (!LibraryOrganizer::liesBelow(result, profile.rootPath))
        result = joinPath(base, QStringLiteral("Track") + dotExtension);
    return QUrl::fromLocalFile(result);
}

QList<Track> SyncDiff::selectedTracks(const QList<Track> &tracks, const QList<Playlist> &playlists,
                                      const QList<SmartPlaylist> &smartPlaylists, const DeviceProfile &profile)
{
    if (profile.syncScope == SyncScope::fullLibrary)
        return tracks;
    QSet<QUuid> wanted;
    const QSet<QUuid> chosenPlaylists(profile.playlistIDs.begin(), profile.playlistIDs.end());
    for (const Playlist &playlist : playlists) {
        if (chosenPlaylists.contains(playlist.id))
            wanted.unite(QSet<QUuid>(playlist.trackIDs.begin(), playlist.trackIDs.end()));
    }
    const QSet<QUuid> chosenSmart(profile.smartPlaylistIDs.begin(), profile.smartPlaylistIDs.end());
    for (const SmartPlaylist &smart : smartPlaylists) {
        if (!chosenSmart.contains(smart.id))
            continue;
        for (const Track &track : SmartRuleEngine::tracks(smart, tracks))
            wanted.insert(track.id);
    }
    for (const QUuid &id : profile.manualTrackIDs)
        wanted.insert(id);
    QList<Track> selection;
    for (const Track &track : tracks) {
        if (wanted.contains(track.id))
            selection.append(track);
    }
    return selection;
}

QList<QUrl> SyncDiff::deviceDestinations(const QList<Track> &selection, const DeviceProfile &profile,
                                         const QUrl &libraryRoot, bool foldCase, QList<QString> *naturalPaths)
{
    QList<QString> natural;
    natural.reserve(selection.size());
    QSet<QString> naturalKeys;
    for (const Track &track : selection) {
        natural.append(destinationURL(track, profile, libraryRoot).toLocalFile());
        naturalKeys.insert(DeviceFiles::nameKey(natural.last(), foldCase));
    }
    QSet<QString> taken;
    // Per name, the number to try next, so many twins cost no rescans.
    QHash<QString, int> nextNumber;
    QList<QUrl> result;
    result.reserve(selection.size());
    for (const QString &path : natural) {
        QString chosen = path;
        QString key = DeviceFiles::nameKey(path, foldCase);
        if (taken.contains(key)) {
            const QString twinKey = key;
            // A numbered name another track has as its own is not free either.
            for (int number = nextNumber.value(twinKey, 2);; ++number) {
                const QString candidate = numberedPath(path, number);
                const QString candidateKey = DeviceFiles::nameKey(candidate, foldCase);
                if (!taken.contains(candidateKey) && !naturalKeys.contains(candidateKey)) {
                    chosen = candidate;
                    key = candidateKey;
                    nextNumber.insert(twinKey, number + 1);
                    break;
                }
            }
        }
        taken.insert(key);
        result.append(QUrl::fromLocalFile(chosen));
    }
    if (naturalPaths)
        *naturalPaths = std::move(natural);
    return result;
}

SyncDiff SyncDiff::compute(const QList<Track> &tracks, const QList<Playlist> &playlists,
                           const QList<SmartPlaylist> &smartPlaylists, const DeviceProfile &profile,
                           const QUrl &libraryRoot, const QList<PodcastEpisodes> &podcasts)
{
    SyncDiff diff;
    diff.refusal = DeviceProfileCheck::connectionProblem(profile.rootPath);
    if (!diff.refusal)
        diff.refusal = DeviceProfileCheck::problem(profile, libraryRoot.toLocalFile());
    const auto root = diff.refusal ? std::nullopt : DeviceFiles::openRoot(profile.rootPath);
    std::optional<DeviceWriter> device;
    if (root) {
        try {
            device.emplace(profile.rootPath, root->device);
        } catch (const DeviceWriteError &) {
        }
    }
    if (!device) {
        if (!diff.refusal)
            diff.refusal = QStringLiteral("The device folder “%1” cannot be read.").arg(profile.rootPath);
        return diff;
    }
    if ((diff.refusal = DeviceProfileCheck::connectionProblem(profile.rootPath, quint64(device->device()))))
        return diff;
    diff.rootDevice = quint64(root->device);
    const bool foldCase = root->foldsCase;
    diff.foldsCase = foldCase;
    DeviceLookup lookup(*device);

    const bool needsTranscode = profile.outputFormat != OutputFormat::keepSource;
    const QList<Track> selection = selectedTracks(tracks, playlists, smartPlaylists, profile);
    QList<QString> natural;
    const QList<QUrl> destinations = deviceDestinations(selection, profile, libraryRoot, foldCase, &natural);
    const DeviceCopies recorded = DeviceCopies::read(*device, foldCase);
    diff.copies.listed = recorded.listed;
    const auto noteWorkingCopy = [&](const QString &path) {
        if (StaleTemporaries::isDeviceCopyName(QFile::encodeName(QFileInfo(path).fileName())))
            diff.workingCopies.append(path);
    };

    // The device's music files as it lists them, each once, with how many
    // share a name as the device compares names.
    const QString podcastsPath = DeviceFiles::pathKey(podcastsFolderPath(profile), foldCase);
    struct Listed
    {
        QString path;
        QString key;
    };
    QList<Listed> listed;
    QHash<QString, int> listedPerKey;
    qsizetype recordedSeen = 0;
    DeviceFolderScan::scan(
        *root, profile.rootPath,
        [&](const QString &folder) { return !DeviceFiles::pathKey(folder, foldCase).startsWith(podcastsPath); },
        [&](const QString &path) {
            const QString key = DeviceFiles::pathKey(path, foldCase);
            if (const auto known = recorded.byPath.constFind(key); known != recorded.byPath.constEnd()) {
                if (!diff.copies.byPath.contains(key)) {
                    diff.copies.byPath.insert(key, *known);
                    ++recordedSeen;
                }
            }
            if (key.startsWith(podcastsPath) || !isSupportedAudioPath(path))
                return;
            listed.append({path, key});
            ++listedPerKey[key];
        },
        noteWorkingCopy);
    // Entries of files no longer there go with this sync's list, and so do
    // the names an interrupted sync was writing: each is written again or
    // removed now.
    if (recordedSeen != recorded.byPath.size() || !recorded.writing.isEmpty())
        diff.copiesChanged = true;

    // A name two selected tracks would both have was some track's once; a
    // file there proves nothing about which. Counted only when a file
    // without an entry is met, so a sync with nothing to do costs no more.
    std::optional<QHash<QString, int>> naturalNames;
    const auto sharedName = [&](const QString &path) {
        if (!naturalNames) {
            naturalNames.emplace();
            naturalNames->reserve(natural.size());
            for (const QString &each : natural)
                ++(*naturalNames)[DeviceFiles::nameKey(each, foldCase)];
        }
        return naturalNames->value(DeviceFiles::nameKey(path, foldCase)) > 1;
    };

    // Each wanted path (as the device compares paths) and the destination it is.
    QHash<QString, qsizetype> wanted;
    wanted.reserve(selection.size());
    QList<bool> current(selection.size(), false);
    QList<bool> found(selection.size(), false);
    QSet<QString> adopted;
    for (qsizetype i = 0; i < selection.size(); ++i) {
        const Track &track = selection[i];
        const QString path = destinations[i].toLocalFile();
        const QString key = DeviceFiles::pathKey(path, foldCase);
        wanted.insert(key, i);
        const auto onDevice = lookup.status(path);
        found[i] = onDevice.has_value();
        if (!onDevice || !S_ISREG(onDevice->st_mode))
            continue;
        // A write that began and was not seen to end left nothing known.
        if (recorded.writing.contains(key))
            continue;
        const auto source = sourceStatus(track.url.toLocalFile());
        if (const auto known = recorded.byPath.constFind(key); known != recorded.byPath.constEnd()) {
            current[i] = recordedCopyIsCurrent(*known, track, profile, source, *onDevice);
            continue;
        }
        // Where the device keeps a list, a name it does not vouch for holds
        // no known copy: an unfinished write, or someone else's file. It is
        // written again, unless there is nothing to write it from.
        if (recorded.listed) {
            current[i] = !source;
            continue;
        }
        // A numbered twin on the device says another track had this name.
        const bool contested =
            path != natural[i] || sharedName(path)
            || listedPerKey.contains(DeviceFiles::pathKey(numberedPath(path, 2), foldCase));
        if (contested && source)
            continue;
        const auto openCopy = [&] { return lookup.open(path); };
        if ((current[i] = olderCopyIsCurrent(track.url.toLocalFile(), source, *onDevice, profile, openCopy))
            && source) {
            // Known from now on by what it was taken for.
            diff.copies.byPath.insert(key, DeviceCopies::made(*device->relativePath(path), track.id, *source,
                                                              profile.outputFormat, profile.transcodeBitrate,
                                                              qint64(onDevice->st_size)));
            adopted.insert(key);
            diff.copiesChanged = true;
        }
    }

    // Names are compared as the device compares them, never by inode
    // number: FUSE exFAT and FAT drivers give one file a new one under each
    // spelling. A file spelled otherwise than its destination is the
    // destination's own only where the device folds names so, the lookup
    // found the destination, and no other listed file has that name.
    QSet<QString> removedKeys;
    QSet<QString> exactlyListed;
    for (const Listed &file : listed) {
        if (const auto destination = wanted.constFind(file.key); destination != wanted.constEnd()) {
            const qsizetype i = *destination;
            if (file.path == destinations[i].toLocalFile()) {
                exactlyListed.insert(file.key);
                continue;
            }
            if (foldCase && found[i] && listedPerKey.value(file.key) == 1)
                continue;
            removedKeys.insert(file.key);
        }
        diff.toRemove.append(QUrl::fromLocalFile(file.path));
    }
    // One device file is never both kept and removed: a track whose lookup
    // may have found a file that goes is put there again.
    for (qsizetype i = 0; i < selection.size(); ++i) {
        const QString key = DeviceFiles::pathKey(destinations[i].toLocalFile(), foldCase);
        if (current[i] && removedKeys.contains(key) && !exactlyListed.contains(key)) {
            current[i] = false;
            if (adopted.contains(key))
                diff.copies.byPath.remove(key);
        }
        if (!current[i])
            diff.toAdd.append(AddItem{selection[i], destinations[i], needsTranscode});
    }
    diff.unchanged = selection.size() - diff.toAdd.size();

    if (profile.syncPodcasts) {
        PodcastChanges changes;
        const PodcastSyncer::Plan plan = PodcastSyncer::plan(podcasts, profile.rootPath, profile.podcastsFolder);
        QSet<QString> wantedEpisodes;
        for (const PodcastSyncer::Copy &copy : plan.copies) {
            wantedEpisodes.insert(DeviceFiles::pathKey(copy.destination, foldCase));
            if (lookup.status(copy.destination))
                ++changes.unchanged;
            else
                changes.toAdd.append({copy.podcast, copy.episode});
        }
        const QString folder = podcastsFolderPath(profile);
        DeviceFolderScan::scan(
            *root, folder, [](const QString &) { return true; },
            [&](const QString &path) {
                if (!wantedEpisodes.contains(DeviceFiles::pathKey(path, foldCase)))
                    changes.toRemove.append(QUrl::fromLocalFile(path));
            },
            noteWorkingCopy);
        diff.podcastChanges = std::move(changes);
    }
    return diff;
}

} // namespace zelto
