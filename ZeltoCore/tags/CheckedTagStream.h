#pragma once

#include <QByteArray>
#include <QString>

#include <taglib/tiostream.h>

namespace zelto {

// A TagLib stream over one open file whose every write, move and truncation
// is checked. TagLib's own file stream ignores failed writes (a full disk
// still saves "successfully"), so the tag writer edits through this one and
// asks failed() before trusting a save; the tag reader reads through it
// too, so no file that is not regular can block a read.
class CheckedTagStream : public TagLib::IOStream
{
public:
    // Opens the file for reading, or for reading and writing. Anything but a
    // regular file (a FIFO, a device) is refused at once, as failed().
    CheckedTagStream(const QString &path, bool writable);
    ~CheckedTagStream() override;

    CheckedTagStream(const CheckedTagStream &) = delete;
    CheckedTagStream &operator=(const CheckedTagStream &) = delete;

    // errno of the first failed operation (of opening, too), 0 while all went well.
    [[nodiscard]] int failed() const { return m_errno; }
    // Flushes the written bytes to the disk; false (and failed() set) when that fails.
    bool sync();
    // Reads the file's first bytes as `head` instead (as long as they are),
    // for a tag laid out as TagLib reads it; nothing is written.
    void setHead(const QByteArray &head) { m_head = head; }

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &data) override;
    void insert(const TagLib::ByteVector &data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    bool readAt(char *data, qint64 size, qint64 offset);
    bool writeAt(const char *data, qint64 size, qint64 offset);
    // Moves the bytes from `from` to the end of the file so they start at `to`.
    bool moveTail(qint64 from, qint64 to);
    void record(int error);

    QByteArray m_path;
    int m_fd = -1;
    bool m_writable = false;
    qint64 m_position = 0;
    int m_errno = 0;
    long m_readLength = -1;  // a read-only stream's length, taken when opened
    QByteArray m_head;
};

} // namespace zelto
