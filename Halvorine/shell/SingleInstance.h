#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace zelto {

// One running application per user. The first start holds a lock file in
// the application-data folder and listens for later starts; a later start
// asks it to raise its window instead of opening the library a second time.
// The lock is the kernel's (flock) on that file, held while the process
// lives: a holder that died lets go by itself, and what the file holds (a
// note of the holder's pid) never keeps a start out, however empty or
// damaged.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Tries to take the lock in `folder` (created when missing).
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Whether this process holds the lock.
    [[nodiscard]] bool isPrimary() const { return m_primary; }
    // The lock could not be taken for another reason than a live holder (its
    // name is a folder, the folder is read-only, the disk is full): this
    // start must not open the library, since a second one could too.
    [[nodiscard]] bool failed() const { return m_failed; }
    // What the window says when failed(); "" otherwise.
    [[nodiscard]] QString failureMessage() const;
    // For a start that is not the primary: asks the running one to raise
    // its window; true once it confirmed. Blocks for at most `timeoutMs`.
    [[nodiscard]] bool handOver(int timeoutMs = 3000) const;

    // Raises every visible top-level window of this process.
    static void raiseWindows();

Q_SIGNALS:
    // A later start asked for the window.
    void raiseRequested();

private:
    QString m_serverName;
    QString m_lockPath;
    int m_lockFd = -1;
    QLocalServer m_server;
    bool m_primary = false;
    bool m_failed = false;
    int m_failure = 0;  // errno of the failure
};

} // namespace zelto
