/*
 * Builds a real FUSE-mounted exFAT or FAT volume from an image file, or records in why() the first
 * reason it could not. The constructor always creates the mount folder, then checks for root and
 * /dev/fuse, writes an image of `bytes` bytes, looks up the tools, formats and mounts. Each
 * failing step sets m_why and returns, so ready() is true only when every step passed. The
 * destructor undoes only what was done: it unmounts when mounted and detaches the loop device when
 * one was attached.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace zelto::test {

// A fresh, empty volume at `where`/vol: an exFAT or FAT image in `where`
// mounted through exfat-fuse or fusefat, as a person's USB drive or memory
// card is; taken down when this goes. `why` says why it could not be made.
class FuseVolume
{
public:
    enum class Kind { exfat, fat };

    FuseVolume(Kind kind, const QString &where, qint64 bytes) : m_path(where + QStringLiteral("/vol"))
    {
        // Made before any check, so path() names an existing folder even when ready() is false.
        QDir().mkpath(m_path);
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            m_why = QStringLiteral("mounting a FUSE volume needs root and /dev/fuse");
            return;
        }
        const QString image = where + QStringLiteral("/vol.img");
        {
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
                m_why = QStringLiteral("no room for the image");
                return;
            }
        }
        if (kind == Kind::exfat) {
            // exfat-fuse run by root wants a block device.
            if (tool("mkfs.exfat").isEmpty() || tool("mount.exfat-fuse").isEmpty() || tool("losetup").isEmpty()) {
                m_why = QStringLiteral("needs exfatprogs, exfat-fuse and losetup");
                return;
            }
            QProcess losetup;
            // With -f and --show, losetup attaches the image to the first free loop device and
            // prints that device's name, which is read below.
            losetup.start(tool("losetup"), {"-f", "--show", image});
            if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0) {
                m_why = QStringLiteral("no loop device");
                return;
            }
            // Stored before formatting, so the destructor detaches the device even when mkfs or
            // the mount fails.
            m_loop = QString::fromUtf8(losetup.readAllStandardOutput()).trimmed();
            if (!quiet(tool("mkfs.exfat"), {m_loop}) || !quiet(tool("mount.exfat-fuse"), {m_loop, m_path})) {
                m_why = QStringLiteral("exfat-fuse could not mount here");
                return;
            }
        } else {
            if (tool("mkfs.vfat").isEmpty() || tool("fusefat").isEmpty()) {
                m_why = QStringLiteral("needs dosfstools and fusefat");
                return;
            }
            // -F 32 forces FAT32 whatever the image size.
            if (!quiet(tool("mkfs.vfat"), {"-F", "32", image}) || !quiet(tool("fusefat"), {"-o", "rw+", image, m_path})) {
                m_why = QStringLiteral("fusefat could not mount here");
                return;
            }
        }
        // Set only after a successful mount; the destructor's umount depends on it.
        m_mounted = true;
    }
    ~FuseVolume()
    {
        if (m_mounted)
            quiet(QStringLiteral("umount"), {m_path});
        if (!m_loop.isEmpty())
            quiet(QStringLiteral("losetup"), {"-d", m_loop});
    }
    // A copy would unmount and detach the same volume a second time.
    FuseVolume(const FuseVolume &) = delete;
    FuseVolume &operator=(const FuseVolume &) = delete;

    [[nodiscard]] bool ready() const { return m_why.isEmpty(); }
    [[nodiscard]] const QString &why() const { return m_why; }
    [[nodiscard]] const QString &path() const { return m_path; }

private:
    // Searches the sbin and bin folders; an empty result means the tool is missing, which the
    // constructor reports by package name.
    static QString tool(const char *name)
    {
        return QStandardPaths::findExecutable(QLatin1String(name), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    }

    // Output goes to one merged channel that is never read; true only when the program exits
    // normally with code 0 within two minutes.
    static bool quiet(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    QString m_path;
    QString m_loop;
    QString m_why;
    bool m_mounted = false;
};

} // namespace zelto::test
