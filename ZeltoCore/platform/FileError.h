#pragma once

#include "Error.h"

#include <QString>

#include <utility>

namespace zelto {

// A file-system operation that failed, with the C library's errno. The
// message names the file and, where it helps, the cause in our own words.
class FileError : public Error
{
public:
    enum class Kind { createFolderFailed, readFailed, writeFailed, moveFailed, removeFailed };

    FileError(Kind kind, QString path, int errnoValue) : m_kind(kind), m_path(std::move(path)), m_errno(errnoValue) { }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] int errnoValue() const { return m_errno; }
    [[nodiscard]] QString message() const override;
    // The system's own words for the errno ("No space left on device"), for logs and details.
    [[nodiscard]] QString cause() const;

private:
    Kind m_kind;
    QString m_path;
    int m_errno;
};

// Creates a folder with its missing parents; throws FileError.
void createFolder(const QString &path);

} // namespace zelto
