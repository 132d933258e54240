#include "platform/FileError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace zelto {

QString FileError::message() const
{
    if (m_errno == ENOSPC || m_errno == EDQUOT) {
        const QString name = QFileInfo(m_path).fileName();
        switch (m_kind) {
        case Kind::createFolderFailed:
            return QStringLiteral("The disk is full. The folder “%1” couldn’t be created.").arg(name);
        case Kind::moveFailed:
            return QStringLiteral("The disk is full. “%1” couldn’t be moved.").arg(name);
        default:
            return QStringLiteral("The disk is full. “%1” couldn’t be saved.").arg(name);
        }
    }
    return genericErrorMessage(QStringLiteral("POSIX"), m_errno);
}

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
