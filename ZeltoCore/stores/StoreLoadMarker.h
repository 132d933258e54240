#pragma once

#include <QString>

namespace zelto {

// Marks a store file as being read while it lives: ".zelto-loading-<name>"
// next to the store, naming this process and the file it reads (size,
// modification time, inode). A marker found at the next start means that
// start's read never finished. A kill or a logout does that as well as a
// crash, so a store counts as the cause only when the same unchanged file
// stopped reads twice in a row; a changed file, or a marker of a process
// that is still running (two starts at once), starts the count again.
class StoreLoadMarker
{
public:
    // Reads the marker an earlier start left and puts this one's in place.
    explicit StoreLoadMarker(const QString &storePath);
    // Removes the marker unless keepForNextStart() was called.
    ~StoreLoadMarker();
    StoreLoadMarker(const StoreLoadMarker &) = delete;
    StoreLoadMarker &operator=(const StoreLoadMarker &) = delete;

    // Earlier reads of this very file stopped twice in a row: don't read it.
    [[nodiscard]] bool stoppedReadsBefore() const { return m_stopped >= kStopsBeforeMovingAside; }
    // For a file that could not be moved aside: the next start must not read it either.
    void keepForNextStart();

    [[nodiscard]] static QString markerPath(const QString &storePath);

    static constexpr int kStopsBeforeMovingAside = 2;

private:
    void write() const;

    QString m_storePath;
    QString m_path;
    int m_stopped = 0;
    bool m_placed = false;
    bool m_keep = false;
};

} // namespace zelto
