/*
 * Declares the error a store raises when its folder cannot be made or its file read or written,
 * keeping kind, path, reason and errno for message() to word.
 */
#pragma once

#include "Error.h"

#include <QString>

namespace zelto {

// A save that could not create the store's folder or write its file.
class StoreFileError : public Error
{
public:
    enum class Kind { folderNotCreated, writeFailed, readFailed };
    StoreFileError(Kind kind, QString path, QString reason, int errnoValue = 0)
        : m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason)), m_errno(errnoValue)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &path() const { return m_path; }
    // The reason is kept for callers; message() does not include it.
    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] int errnoValue() const { return m_errno; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
    int m_errno;
};

} // namespace zelto
