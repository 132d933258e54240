#include "StoreFileError.h"

#include <QFileInfo>

namespace zelto {

QString StoreFileError::message() const
{
    if (m_kind == Kind::folderNotCreated)
        return QStringLiteral("The folder “%1” couldn’t be created.").arg(QFileInfo(m_path).fileName());
    if (m_kind == Kind::readFailed)
        return QStringLiteral("The file “%1” couldn’t be opened.").arg(QFileInfo(m_path).fileName());
    return QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(m_path).fileName());
}

} // namespace zelto
