#include "platform/FileError.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>

namespace zelto {

QString FileError::cause() const
{
    return qt_error_string(m_errno);
}

void createFolder(const QString &path)
{
    errno = 0;
    if (QDir().mkpath(path))
        return;
    int error = errno != 0 ? errno : EIO;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
        error = ENOTDIR;
    throw FileError(FileError::Kind::createFolderFailed, path, error);
}

} // namespace zelto
