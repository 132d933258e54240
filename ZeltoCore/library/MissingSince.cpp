#include "library/MissingSince.h"

#include "library/SideFiles.h"

#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "records/LibraryLog.h"
#include "stores/StoreFileReader.h"
#include "StoreLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

// Far more than any library's missing tracks need; bounds what a stray file costs.
constexpr qint64 kMaxSize = 16 << 20;

} // namespace

QString MissingSince::path()
{
    return QFileInfo(StoreLocations::libraryURL().toLocalFile()).absolutePath()
        + QStringLiteral("/missing-since.json");
}

QHash<QUrl, Date> MissingSince::load()
{
    QHash<QUrl, Date> marks;
    const QString file = path();
    // Non-blocking: something other than a file put in its place (a FIFO)
    // must not hang the start.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT)
            qCWarning(lcLibrary) << "cannot read" << file << ":" << qt_error_string(error);
        return marks;
    }
    struct stat info {};
    QByteArray data;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSize) {
        qCWarning(lcLibrary) << "ignored" << file << ": not a regular file of a sensible size";
    } else {
        data.resize(qsizetype(info.st_size));
        int error = 0;
        if (!readFileAt(fd, 0, info.st_size, data.data(), &error)) {
            qCWarning(lcLibrary) << "cannot read" << file << ":" << qt_error_string(error);
            data.clear();
        }
    }
    ::close(fd);
    if (data.isEmpty())
        return marks;
    // A damaged file still gives the marks it holds whole; its bytes are
    // kept beside it before a save replaces it.
    bool damaged = false;
    const QJsonObject object = SideFiles::parseSalvaging(data, '}', &damaged).object();
    if (damaged) {
        qCWarning(lcLibrary) << file << "is damaged; kept" << object.size() << "of its marks";
        SideFiles::keepDamaged(file);
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QUrl url(it.key());
        const double since = it.value().toDouble(std::nan(""));
        if (url.isValid() && url.isLocalFile() && std::isfinite(since))
            marks.insert(url, since);
    }
    return marks;
}

bool MissingSince::save(const QHash<QUrl, Date> &marks)
{
    const QString file = path();
    // Kept in memory: only a restart restarts the waits.
    if (!SideFiles::mayReplace(file))
        return false;
    if (marks.isEmpty()) {
        if (!QFile::remove(file) && QFileInfo::exists(file)) {
            qCWarning(lcLibrary) << "cannot remove" << file;
            return false;
        }
        return true;
    }
    QJsonObject object;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        object.insert(it.key().toString(QUrl::FullyEncoded), it.value());
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    try {
        writeWholeFile(file, data);
    } catch (const std::exception &e) {
        // Kept in memory: only a restart before the next save restarts the waits.
        qCWarning(lcLibrary) << "cannot save when missing tracks were found missing:" << e.what();
        return false;
    }
    return true;
}

} // namespace zelto
