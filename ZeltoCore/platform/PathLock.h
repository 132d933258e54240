#pragma once

#include <QString>

#include <memory>

class QMutex;

namespace zelto {

// Holds a process-wide lock on one file path for its lifetime. Whatever
// replaces a library file (a tag write renaming its rewritten copy over it,
// the organizer moving it) takes the lock of that path first, so one never
// undoes the other. Pass the canonical path. Entries live only while someone
// holds or waits for them.
class PathLock
{
public:
    explicit PathLock(QString path);
    ~PathLock();

    PathLock(const PathLock &) = delete;
    PathLock &operator=(const PathLock &) = delete;

private:
    QString m_path;
    std::shared_ptr<QMutex> m_lock;
};

} // namespace zelto
