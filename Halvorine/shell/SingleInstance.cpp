#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWindow>

namespace zelto {

namespace {

Q_LOGGING_CATEGORY(lcShell, "zelto.shell")

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir(folder).absolutePath());
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent),
      // One name per application-data folder, short enough for a socket path.
      m_serverName(QStringLiteral("halvorine-")
                   + QString::fromLatin1(
                       QCryptographicHash::hash(cleanFolder(folder).toUtf8(), QCryptographicHash::Sha1).toHex().left(16))),
      m_lock(cleanFolder(folder) + QStringLiteral("/.zelto-instance.lock"))
{
    QDir().mkpath(cleanFolder(folder));
    // Held for the whole run: only a dead holder makes it stale.
    m_lock.setStaleLockTime(0);
    m_primary = m_lock.tryLock(0);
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

SingleInstance::~SingleInstance() = default;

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
