#pragma once

#include <QString>

namespace zelto {

// What is at a store's path, without opening anything that could block (a
// FIFO, a device) or reading anything.
struct StoreFileState
{
    enum class Kind {
        missing,     // nothing there (or a link to nothing)
        regular,     // a regular file of `size` bytes, within the bound
        notRegular,  // a FIFO, a device, a folder, a socket: never read
        tooLarge,    // a regular file larger than the bound: never read
    };
    Kind kind = Kind::missing;
    qint64 size = 0;
};
// Follows links: a store kept as a link to a file in a synced folder is read.
[[nodiscard]] StoreFileState examineStoreFile(const QString &path, qint64 sizeBound);

// The largest store file a start reads: far beyond any library this
// application keeps (100,000 tracks take about 50 MB), and a bound on what
// a file of another program's making can cost.
inline constexpr qint64 kMaxStoreFileBytes = qint64(1) << 30;

// Opens a store file for reading only when it is a regular file, without
// blocking on a FIFO or a device; -1 otherwise, with `error` set (EINVAL
// for a file that is not regular). The caller closes it.
[[nodiscard]] int openRegularFile(const QString &path, int *error = nullptr);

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
    // Opens the file; isOpen() is false when it cannot be opened, is empty
    // or is not a regular file.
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
