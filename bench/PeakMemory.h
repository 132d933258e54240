#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <cstring>

namespace zelto::bench {

// kB of a line of /proc/self/status ("VmRSS:", "VmHWM:").
inline double statusKB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// Starts the peak resident size (VmHWM) over from the current one; false
// when the system does not allow it.
inline bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Serves the files of a folder over HTTP from another process (python3 -m
// http.server), so what sending them costs shows in no figure of this one.
class FolderServer
{
public:
    explicit FolderServer(const QString &folder)
    {
        QTcpServer probe;  // a free port
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(m_port),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
        if (!m_process.waitForStarted())
            return;
        // Python takes many seconds to start on a loaded machine.
        const QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100)) {
                m_started = true;
                return;
            }
            QThread::msleep(50);
        }
    }
    ~FolderServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    FolderServer(const FolderServer &) = delete;
    FolderServer &operator=(const FolderServer &) = delete;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] QUrl url(const QString &file) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(file));
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};

} // namespace zelto::bench
