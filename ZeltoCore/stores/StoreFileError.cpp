/*
 * Turns a store file error into one sentence naming only the last part of its path, with wording
 * chosen by kind.
 */
#include "StoreFileError.h"

#include "ErrorWords.h"

#include <QFileInfo>

namespace zelto {

QString StoreFileError::message() const
{
    QString failed;
    // Any kind other than these two, writeFailed included, is worded as a failed save.
    if (m_kind == Kind::folderNotCreated)
        failed = QStringLiteral("The folder “%1” couldn’t be created.").arg(QFileInfo(m_path).fileName());
    else if (m_kind == Kind::readFailed)
        failed = QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(m_path).fileName());
    else
        failed = QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(m_path).fileName());
    // Disk full is judged from the saved errno alone, whatever the kind.
    if (ErrorWords::isDiskFull(m_errno))
        return QStringLiteral("The disk is full. ") + failed;
    return failed;
}

} // namespace zelto
