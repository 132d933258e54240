#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <future>

namespace zelto {

// Writes a whole file so that the old one is only ever replaced by a complete,
// synced new one. Bytes go unbuffered to a hidden temporary name in the same
// folder and every write is checked (a full disk must never pass as success);
// commit() syncs, proves the size on disk, and renames over the target. Until
// commit() succeeds the target is untouched; a writer destroyed without a
// commit removes its temporary file. Failures throw FileError with the cause.
class SafeFileWriter : public QIODevice
{
public:
    explicit SafeFileWriter(QString path);
    // The temporary file takes the hidden name given (it must start with
    // ".zelto-") instead of a fresh random one; a stale file of that name,
    // left by a run that died, is replaced. For writers that own the name,
    // such as one download per episode.
    SafeFileWriter(QString path, QString temporaryName);
    ~SafeFileWriter() override;

    // Creates the parent folders and the temporary file.
    void open();
    // For a large file written at a slow source's pace (a download): what
    // was written so far is synced on a thread of its own every few tens of
    // MB while the writing goes on, so the sync in commit() has only the
    // last part left. A failure of such a sync fails commit().
    void setSyncsWhileWriting(bool on) { m_syncsWhileWriting = on; }
    void commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] const QString &temporaryPath() const { return m_temporaryPath; }
    // errno of the first failed write, 0 while every write succeeded.
    [[nodiscard]] int writeErrno() const { return m_writeErrno; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Only open() above makes the temporary file; QIODevice's own would not.
    using QIODevice::open;
    [[noreturn]] void fail(int error);
    void startBackgroundSync();
    void waitForBackgroundSync();

    QString m_path;
    QString m_temporaryName;
    QString m_temporaryPath;
    int m_fd = -1;
    int m_writeErrno = 0;
    qint64 m_written = 0;
    qint64 m_writebackStart = 0;
    bool m_syncsWhileWriting = false;
    qint64 m_syncStart = 0;
    std::future<int> m_backgroundSync;
    // The first failed background sync's errno: the kernel reports a
    // writeback error once per open file, so the final sync may not see it.
    int m_backgroundSyncErrno = 0;
};

// Writes `bytes` as the whole file at `path` through a SafeFileWriter.
void writeWholeFile(const QString &path, QByteArrayView bytes);

} // namespace zelto
