#pragma once

#include <QByteArray>
#include <QString>

namespace zelto {

// The file at `path` as "device inode size mtime ctime" (seconds and
// nanoseconds each): our writer replaces a store by a new file, so any save
// changes it, and so does any write in place, even with its mtime set back
// (no program can set the ctime). Empty when the file cannot be examined.
[[nodiscard]] QByteArray storeFileIdentity(const QString &path);

// Marks a store file as being read while it lives: ".zelto-loading-<name>"
// next to the store, naming this process and the file it reads (size,
// modification time, inode). A marker found at the next start means that
// start's read never finished. A kill, a logout or a force-quit on a slow
// machine does that as well as a crash, so a marker is only ever a reason
// to check the file apart from the start: when the same unchanged file
// stopped reads three times in a row. A changed file, or a marker of a
// process that is still running (two starts at once), starts the count
// again; an empty or unreadable marker (a full disk) counts for nothing.
class StoreLoadMarker
{
public:
    // Reads the marker an earlier start left and puts this one's in place.
    explicit StoreLoadMarker(const QString &storePath);
    // Removes the marker unless keepForNextStart() was called.
    ~StoreLoadMarker();
    StoreLoadMarker(const StoreLoadMarker &) = delete;
    StoreLoadMarker &operator=(const StoreLoadMarker &) = delete;

    // Earlier reads of this very file stopped three times in a row: check
    // it apart from this start before reading it.
    [[nodiscard]] bool needsCheck() const { return m_stopped >= kStopsBeforeCheck; }
    // For a file that could not be moved aside: the next start checks it first too.
    void keepForNextStart();

    [[nodiscard]] static QString markerPath(const QString &storePath);

    static constexpr int kStopsBeforeCheck = 3;

private:
    void write();

    QString m_storePath;
    QString m_path;
    int m_stopped = 0;
    bool m_keep = false;
};

} // namespace zelto
