#pragma once

#include <QString>

namespace zelto::test {

// Counts renames onto one file's name as the kernel reports them (inotify on
// its folder), so a test sees how often a file was replaced by a rewritten
// copy without asking the code that did it.
class RenameCounter
{
public:
    explicit RenameCounter(const QString &path);
    ~RenameCounter();
    RenameCounter(const RenameCounter &) = delete;
    RenameCounter &operator=(const RenameCounter &) = delete;

    // Renames onto the name since this was made; -1 when the folder could not be watched.
    [[nodiscard]] int count();

private:
    int m_fd = -1;
    QString m_name;
    int m_count = 0;
};

} // namespace zelto::test
