/*
 * Turns the kernel's mountinfo text into MountEntry values. readMountTable() reads the whole file
 * through a raw descriptor and passes the bytes to parseMountInfo(). parseMountInfo() splits each
 * line on single spaces, finds the "-" that ends the optional fields, and unescapes the mount
 * point, type and source.
 */
#include "platform/MountTable.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits, the first one 0 to 3, is decoded, so
        // the value fits in a byte. For example, \040 gives 0·64 + 4·8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromLocal8Bit(out);
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> result;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QList<QByteArray> fields = rawLine.trimmed().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        bool majorOK = false;
        bool minorOK = false;
        MountEntry entry;
        if (numbers.size() == 2) {
            entry.major = numbers[0].toUInt(&majorOK);
            entry.minor = numbers[1].toUInt(&minorOK);
        }
        if (!majorOK || !minorOK)
            continue;
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.fsType = unescapeMountField(fields[separator + 1]);
        entry.source = unescapeMountField(fields[separator + 2]);
        result.append(std::move(entry));
    }
    return result;
}

QList<MountEntry> readMountTable(const QString &path)
{
    // /proc files report size 0: read until the end rather than by size.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried. An error or end of file ends the loop,
        // keeping what was already read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    return parseMountInfo(text);
}

} // namespace zelto
