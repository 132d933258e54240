/*
 * Builds messages for the user about file failures from the failure's kind, path and errno. Also
 * creates folders, throwing a FileError that carries the most telling errno it can find.
 */
#include "platform/FileError.h"

#include "ErrorWords.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace zelto {

QString FileError::message() const
{
    const QString name = QFileInfo(m_path).fileName();
    // A full disk gets its own wording. Read and remove failures take the "saved" text here.
    if (ErrorWords::isDiskFull(m_errno)) {
        switch (m_kind) {
        case Kind::createFolderFailed:
            return QStringLiteral("The disk is full. The folder “%1” couldn’t be created.").arg(name);
        case Kind::moveFailed:
            return QStringLiteral("The disk is full. “%1” couldn’t be moved.").arg(name);
        default:
            return QStringLiteral("The disk is full. “%1” couldn’t be saved.").arg(name);
        }
    }
    QString failed;
    switch (m_kind) {
    case Kind::createFolderFailed:
        failed = QStringLiteral("The folder “%1” couldn’t be created").arg(name);
        break;
    case Kind::readFailed:
        failed = QStringLiteral("“%1” couldn’t be read").arg(name);
        break;
    case Kind::writeFailed:
        failed = QStringLiteral("“%1” couldn’t be saved").arg(name);
        break;
    case Kind::moveFailed:
        failed = QStringLiteral("“%1” couldn’t be moved").arg(name);
        break;
    case Kind::removeFailed:
        failed = QStringLiteral("“%1” couldn’t be removed").arg(name);
        break;
    }
    // ENOENT while creating a folder gets its own cause: a missing parent folder.
    const QString cause = m_kind == Kind::createFolderFailed && m_errno == ENOENT
                              ? QStringLiteral("the folder above it is missing")
                              : ErrorWords::fileCause(m_errno);
    return cause.isEmpty() ? failed + QLatin1Char('.') : failed + QStringLiteral(": ") + cause + QLatin1Char('.');
}

QString FileError::cause() const
{
    return qt_error_string(m_errno);
}

void createFolder(const QString &path)
{
    // mkpath may fail without setting errno, so errno is cleared first, and EIO stands in if it
    // stays 0.
    errno = 0;
    if (QDir().mkpath(path))
        return;
    int error = errno != 0 ? errno : EIO;
    struct stat info {};
    // A file already at the path makes mkpath fail. stat finds it, and the error becomes ENOTDIR.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
        error = ENOTDIR;
    throw FileError(FileError::Kind::createFolderFailed, path, error);
}

} // namespace zelto
