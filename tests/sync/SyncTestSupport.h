#pragma once

#include "records/Track.h"
#include "platform/MountTable.h"
#include "platform/VolumeMonitor.h"
#include "support/AudioFixtures.h"
#include "support/FakeVolumeEventSource.h"
#include "support/StandInVolume.h"
#include "support/TempAppData.h"
#include "sync/DeviceProfile.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/DeviceFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <QProcess>

#include <cmath>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace zelto::test {

inline QUuid numberedId(int n, int group = 0xAA)
{
    return QUuid(QStringLiteral("%1AAAAAA-0000-0000-0000-%2")
                     .arg(group, 2, 16, QLatin1Char('0'))
                     .arg(n, 12, 10, QLatin1Char('0'))
                     .toUpper());
}

// A track by "Band" of `seconds` of audio in the library file `file`.
inline Track audioTrack(int n, const QString &file, const char *title, double seconds)
{
    Track t;
    t.id = numberedId(n);
    t.url = QUrl::fromLocalFile(file);
    t.title = QString::fromUtf8(title);
    t.artist = QStringLiteral("Band");
    t.duration = seconds;
    return t;
}

// Sets a file's modification time to `seconds` since the Unix epoch.
inline bool setModificationTime(const QString &path, double seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Looks `relative` up below `root` as a FUSE exFAT or FAT driver does: each
// component found under the device's folding (when `fold`), and another
// inode number for each spelling asked.
inline std::optional<struct stat> fuseLookUp(const QString &root, const QString &relative, bool fold)
{
    QString reached = root;
    for (const QString &component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString key = DeviceFiles::pathKey(component, fold);
        QString match;
        const QStringList entries =
            QDir(reached).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (DeviceFiles::pathKey(entry, fold) == key) {
                match = entry;
                break;
            }
        }
        if (match.isEmpty())
            return std::nullopt;
        reached += QLatin1Char('/') + match;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(reached).constData(), &info) != 0)
        return std::nullopt;
    info.st_ino = ino_t(qHash(relative)) + 1'000'000;
    return info;
}

// Marks files and folders immutable (chattr +i) while it lives; root on a
// file system that keeps the flag (ext4, tmpfs) only.
class Immutable
{
public:
    Immutable() = default;
    ~Immutable()
    {
        for (const QString &path : m_paths)
            (void)setFlag(path, false);
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;

    bool add(const QString &path)
    {
        if (!setFlag(path, true))
            return false;
        m_paths.append(path);
        return true;
    }

private:
    static bool setFlag(const QString &path, bool on)
    {
        const DeviceFiles::Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        int flags = 0;
        if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    QStringList m_paths;
};

// A 16-bit stereo 44,100 Hz WAV of a sine at `hertz`, `seconds` long.
inline QByteArray toneWav(double seconds, double hertz)
{
    const qint64 frames = qint64(seconds * 44100);
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    for (qint64 i = 0; i < frames; ++i) {
        const auto v = std::uint16_t(std::int16_t(12000.0 * std::sin(2 * M_PI * hertz * double(i) / 44100.0)));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[4 * i + 2 * ch] = char(v & 0xFF);
            pcm[4 * i + 2 * ch + 1] = char(v >> 8);
        }
    }
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    return "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100)
           + le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(quint32(pcm.size())) + pcm;
}

// Seconds of audio ffmpeg decodes from the file (as 44,100 Hz stereo); -1
// when it decodes nothing.
inline double decodedSeconds(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-ar", "44100", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return -1;
    return double(ffmpeg.readAllStandardOutput().size()) / (4.0 * 44100.0);
}

// The device folder as it is now, put back later as a kill leaves it.
class DeviceSnapshot
{
public:
    DeviceSnapshot(const QString &device, const QString &where) : m_device(device), m_where(where)
    {
        QDir(m_where).removeRecursively();
        m_taken = QProcess::execute(QStringLiteral("cp"), {"-a", m_device, m_where}) == 0;
    }
    [[nodiscard]] bool restore() const
    {
        return m_taken && QDir(m_device).removeRecursively()
               && QProcess::execute(QStringLiteral("cp"), {"-a", m_where, m_device}) == 0;
    }

private:
    QString m_device;
    QString m_where;
    bool m_taken = false;
};

// A library folder, a device folder standing in for a mounted player, and a
// fresh application-data folder, all temporary. With `listed`, a volume
// monitor of its own lists the device folder as a removable volume (tests
// that plug and unplug through their own monitor pass false).
class SyncWorld
{
public:
    explicit SyncWorld(bool listed = true)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Lib"));
        QDir(m_dir.path()).mkpath(QStringLiteral("PLAYER"));
        StandInMounts::add(device());
        if (listed) {
            auto feed = std::make_shared<FakeVolumeEventSource::Feed>();
            feed->mount({QStringLiteral("PLAYER"), QUrl::fromLocalFile(device())});
            m_monitor = std::make_unique<VolumeMonitor>(std::make_unique<FakeVolumeEventSource>(feed));
        }
    }
    ~SyncWorld() { StandInMounts::remove(device()); }
    SyncWorld(const SyncWorld &) = delete;
    SyncWorld &operator=(const SyncWorld &) = delete;

    // The device's volume leaves the monitor's list; its folder stays, as a
    // plain unmount leaves a mount point.
    void unlist() { m_monitor.reset(); }

    [[nodiscard]] QString libraryRoot() const { return m_dir.filePath(QStringLiteral("Lib")); }
    [[nodiscard]] QUrl libraryURL() const { return QUrl::fromLocalFile(libraryRoot()); }
    [[nodiscard]] QString device() const { return m_dir.filePath(QStringLiteral("PLAYER")); }
    [[nodiscard]] QString devicePath(const QString &relative) const { return device() + QLatin1Char('/') + relative; }
    [[nodiscard]] QString temp(const QString &relative) const { return m_dir.filePath(relative); }
    [[nodiscard]] TempAppData &appData() { return m_appData; }

    [[nodiscard]] DeviceProfile profile(OutputFormat format = OutputFormat::keepSource,
                                        FolderStructure structure = FolderStructure::artistAlbumTrack) const
    {
        DeviceProfile p;
        p.id = numberedId(1, 0xDD);
        p.name = QStringLiteral("Player");
        p.rootPath = device();
        p.outputFormat = format;
        p.folderStructure = structure;
        p.syncPodcasts = false;
        return p;
    }

    // A track whose file is a copy of a fixture at `relative` below the library.
    Track track(int n, const QString &relative, const QString &title, const QString &artist = QStringLiteral("Band"),
                const QString &album = QStringLiteral("Album"), const QString &fixture = QStringLiteral("tiny.flac"))
    {
        const QFileInfo target(libraryRoot() + QLatin1Char('/') + relative);
        QDir().mkpath(target.path());
        const QString path = copyFixture(fixture, target.path(), target.fileName());
        Track t;
        t.id = numberedId(n);
        t.url = QUrl::fromLocalFile(path);
        t.title = title;
        t.artist = artist;
        t.album = album;
        t.trackNumber = n;
        t.duration = 60 + n;
        return t;
    }

    // Every file below the device, relative, sorted; hidden ones too.
    [[nodiscard]] QStringList deviceFiles() const
    {
        QStringList files;
        QDirIterator it(device(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(device()).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // Writes a file below the device with the given content.
    void put(const QString &relative, const QByteArray &bytes = "x") const
    {
        const QString path = devicePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

private:
    TempAppData m_appData;
    QTemporaryDir m_dir;
    std::unique_ptr<VolumeMonitor> m_monitor;
};

} // namespace zelto::test
