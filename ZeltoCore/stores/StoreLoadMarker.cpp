#include "stores/StoreLoadMarker.h"

#include "platform/FileBytes.h"
#include "platform/FileMode.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

QByteArray bootID()
{
    return readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat), which tells a process from a later one given the same pid.
QByteArray processStart(qint64 pid)
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype name = stat.lastIndexOf(')');
    if (name < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(name + 2).split(' ');
    // Fields after the name start at field 3.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

struct Recorded
{
    qint64 pid = 0;
    QByteArray started;
    QByteArray boot;
    QByteArray file;
    int stopped = 0;
};

std::optional<Recorded> parse(const QByteArray &text)
{
    Recorded r;
    bool havePid = false;
    bool haveStopped = false;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (key == "pid")
            r.pid = value.toLongLong(&havePid);
        else if (key == "started")
            r.started = value;
        else if (key == "boot")
            r.boot = value;
        else if (key == "file")
            r.file = value;
        else if (key == "stopped")
            r.stopped = value.toInt(&haveStopped);
    }
    if (!havePid || !haveStopped || r.file.isEmpty())
        return std::nullopt;
    return r;
}

bool stillRunning(const Recorded &r)
{
    if (r.pid <= 0 || r.pid == qint64(::getpid()) || r.boot != bootID())
        return false;
    const QByteArray started = processStart(r.pid);
    return !started.isEmpty() && started == r.started;
}

} // namespace

QByteArray storeFileIdentity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ' ' + QByteArray::number(quint64(info.st_ino)) + ' '
        + QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + ' '
        + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(info.st_ctim.tv_sec))
        + ' ' + QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

QString StoreLoadMarker::markerPath(const QString &storePath)
{
    const QFileInfo info(storePath);
    return info.absolutePath() + QStringLiteral("/.zelto-loading-") + info.fileName();
}

StoreLoadMarker::StoreLoadMarker(const QString &storePath) : m_storePath(storePath), m_path(markerPath(storePath))
{
    // A marker that cannot be read says nothing about the file (a full disk
    // left it empty, or a kill came between its creation and its text).
    if (const std::optional<Recorded> earlier = parse(readSmallFile(m_path))) {
        if (stillRunning(*earlier)) {
            // Another start is reading it right now: no read has stopped.
            m_stopped = earlier->stopped;
        } else if (earlier->file == storeFileIdentity(m_storePath)) {
            m_stopped = std::min(earlier->stopped + 1, kStopsBeforeCheck);
        }
    }
    write();
}

StoreLoadMarker::~StoreLoadMarker()
{
    if (m_keep)
        return;
    // This read finished, so what an earlier one left says nothing any more;
    // only another start that is reading it right now keeps its marker.
    const std::optional<Recorded> now = parse(readSmallFile(m_path));
    if (!now || !stillRunning(*now))
        QFile::remove(m_path);
}

void StoreLoadMarker::keepForNextStart()
{
    m_keep = true;
    m_stopped = kStopsBeforeCheck;
    write();
}

// Written whole under a working name and renamed into place, so a full disk
// or a kill never leaves a marker cut short; one that cannot be written
// leaves the earlier one (or none).
void StoreLoadMarker::write()
{
    const qint64 pid = qint64(::getpid());
    const QByteArray text = "pid " + QByteArray::number(pid) + "\nstarted " + processStart(pid) + "\nboot "
        + bootID() + "\nfile " + storeFileIdentity(m_storePath) + "\nstopped " + QByteArray::number(m_stopped) + '\n';
    const QString working = QFileInfo(m_path).absolutePath() + QStringLiteral("/.zelto-write-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray workingName = QFile::encodeName(working);
    const int fd = ::open(workingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode());
    if (fd < 0)
        return;
    const bool written = writeAll(fd, text.constData(), size_t(text.size()));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(workingName.constData(), QFile::encodeName(m_path).constData()) != 0)
        ::unlink(workingName.constData());
}

} // namespace zelto
