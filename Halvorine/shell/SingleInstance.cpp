#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

Q_LOGGING_CATEGORY(lcShell, "zelto.shell")

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir(folder).absolutePath());
}

// Whether the pid noted in a lock file names a live process; false when the
// note cannot be read.
bool notedHolderAlive(int fd)
{
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    const QByteArray first = QByteArray(text, int(n)).split('\n').value(0).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Takes the lock file at `path`; the open descriptor that holds it, or -1
// when a live process holds it (`heldElsewhere`) or it cannot be taken at
// all (`failure` set to the errno).
int takeLock(const QString &path, bool *heldElsewhere, int *failure)
{
    *heldElsewhere = false;
    *failure = 0;
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == ELOOP) {
            ::unlink(name.constData());  // a link in place of the lock file is nobody's lock
            continue;
        }
        if (fd < 0) {
            *failure = errno;
            qCWarning(lcShell) << "cannot open the instance lock" << path << ":" << qt_error_string(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK || (notedHolderAlive(fd))) {
                ::close(fd);
                *heldElsewhere = true;
                return -1;
            }
            // No kernel locks on this file system: the note decides, and a
            // holder that cannot be read is not alive.
            qCWarning(lcShell) << "the instance lock cannot be locked:" << qt_error_string(error);
        }
        // The holder before may have removed the file as it quit: then lock the new one.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        const QByteArray note = QByteArray::number(qint64(::getpid())) + "\nhalvorine\n"
            + QSysInfo::machineHostName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, note.constData(), size_t(note.size()), 0) != note.size())
            qCWarning(lcShell) << "cannot note this process in the instance lock";
        return fd;
    }
    // Replaced under us every time: something else keeps the name.
    *failure = EBUSY;
    qCWarning(lcShell) << "the instance lock" << path << "kept changing while it was taken";
    return -1;
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent),
      // One name per application-data folder, short enough for a socket path.
      m_serverName(QStringLiteral("halvorine-")
                   + QString::fromLatin1(
                       QCryptographicHash::hash(cleanFolder(folder).toUtf8(), QCryptographicHash::Sha1).toHex().left(16))),
      m_lockPath(cleanFolder(folder) + QStringLiteral("/.zelto-instance.lock"))
{
    QDir().mkpath(cleanFolder(folder));
    bool heldElsewhere = false;
    m_lockFd = takeLock(m_lockPath, &heldElsewhere, &m_failure);
    m_primary = m_lockFd >= 0;
    m_failed = !m_primary && !heldElsewhere;
    if (!m_primary)
        return;
    // A socket left by a run that died would refuse the name.
    QLocalServer::removeServer(m_serverName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverName))
        qCWarning(lcShell) << "later starts cannot reach this one:" << m_server.errorString();
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == QByteArray(kRaise)) {
                    socket->write(kRaised);
                    socket->flush();
                    Q_EMIT raiseRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (m_lockFd < 0)
        return;
    // Removed while still held, so a later start never locks a file on its way out.
    ::unlink(QFile::encodeName(m_lockPath).constData());
    ::close(m_lockFd);
}

QString SingleInstance::failureMessage() const
{
    if (!m_failed)
        return {};
    const QString path = QDir::toNativeSeparators(m_lockPath);
    const QString folder = QDir::toNativeSeparators(QFileInfo(m_lockPath).path());
    switch (m_failure) {
    case EISDIR:
        return tr("Halvorine can’t open the library: “%1” is a folder, but Halvorine needs that name for the file "
                  "that keeps a second Halvorine from opening the library at the same time. Move the folder away "
                  "and start Halvorine again.").arg(path);
    case EACCES:
    case EPERM:
        // The folder may be written: the file itself is not ours to open (another user's).
        if (QFileInfo::exists(m_lockPath) && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
            return tr("Halvorine can’t open the library: it isn’t allowed to open “%1”, the file that stops a "
                      "second Halvorine from opening the library at the same time; another user may own it. If no "
                      "Halvorine of theirs is using this library, remove that file and start Halvorine again.")
                .arg(path);
        return tr("Halvorine can’t open the library: it isn’t allowed to write in “%1”, where it keeps the file "
                  "that stops a second Halvorine from opening the library at the same time. Check the folder’s "
                  "permissions and start Halvorine again.").arg(folder);
    case EROFS:
        return tr("Halvorine can’t open the library: “%1” is on a read-only disk, so Halvorine can’t keep a second "
                  "Halvorine from opening the library at the same time.").arg(folder);
    case ENOSPC:
    case EDQUOT:
        return tr("Halvorine can’t open the library: the disk holding “%1” is full. Free some space and start "
                  "Halvorine again.").arg(folder);
    default:
        return tr("Halvorine can’t open the library: it couldn’t set up “%1”, which keeps a second Halvorine from "
                  "opening the library at the same time. Start Halvorine again; if this keeps happening, remove "
                  "that file.").arg(path);
    }
}

bool SingleInstance::handOver(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == QByteArray(kRaised);
}

void SingleInstance::raiseWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        if (window->windowStates() & Qt::WindowMinimized)
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
    }
}

} // namespace zelto
