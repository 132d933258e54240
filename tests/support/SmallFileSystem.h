#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zelto::test {

// A real, small file system for tests of a full disk: a tmpfs of the given
// size mounted on a temporary folder while this lives. Mounting needs root
// (CI runs as root); elsewhere mounted() is false and the test falls back to
// an injected failure or skips, saying so.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] QString path(const QString &relative = {}) const;
    // Takes every free byte with a filler file, so the next write that needs a
    // new block fails with ENOSPC.
    void fill() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace zelto::test
