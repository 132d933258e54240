#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>

namespace zelto {

// A file mapped read-only, so a large store is decoded straight from the
// page cache: no buffer of its size to fault in and fill.
//
// Our own writer replaces a store by renaming a new file over it, which
// leaves the mapped file as it was. Another program may still cut the file
// short in place while it is mapped, and reading a page past its new end
// would raise SIGBUS and end the process. Pages of a live mapping that
// fault so read as zeros instead and intact() turns false: the caller then
// drops what it decoded and reads the file again as it is now.
class MappedFile
{
public:
    // Maps the whole file; isMapped() is false when it cannot be opened,
    // is empty or cannot be mapped.
    explicit MappedFile(const QString &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    [[nodiscard]] bool isMapped() const { return m_data != nullptr; }
    [[nodiscard]] QByteArrayView bytes() const { return {static_cast<const char *>(m_data), qsizetype(m_size)}; }
    // False once a page of the mapping could not be read from the file.
    [[nodiscard]] bool intact() const;

private:
    void *m_data = nullptr;
    size_t m_size = 0;
    int m_slot = -1;
};

} // namespace zelto
