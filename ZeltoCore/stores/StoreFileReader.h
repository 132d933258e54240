#pragma once

#include <QString>

namespace zelto {

// Reads bytes [offset, offset + length) of an open file into `into`; false on
// an error or when the file ends first (with `error` set to errno, or EIO
// for a file that got shorter).
[[nodiscard]] bool readFileAt(int fd, qint64 offset, qint64 length, char *into, int *error = nullptr);

// A store file opened for reading at given offsets, so a large store is read
// a piece at a time into memory that is reused, with no buffer of its whole
// size to fault in and fill.
//
// The open file is the one read, whatever later becomes of its name: our
// own writer replaces a store by renaming a new file over it. Another
// program may still cut the file short in place while it is open; a read
// past its new end then fails rather than returning what is not there.
class StoreFileReader
{
public:
    // Opens the file; isOpen() is false when it cannot be opened or is empty.
    explicit StoreFileReader(const QString &path);
    ~StoreFileReader();
    StoreFileReader(const StoreFileReader &) = delete;
    StoreFileReader &operator=(const StoreFileReader &) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // The size the file had when it was opened.
    [[nodiscard]] qint64 size() const { return m_size; }
    // Exactly `length` bytes from `offset` into `into`; false when the file
    // no longer holds them or cannot be read.
    [[nodiscard]] bool read(qint64 offset, qint64 length, char *into) const;

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

} // namespace zelto
