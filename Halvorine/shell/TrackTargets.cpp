#include "shell/TrackTargets.h"

namespace zelto {

void TrackTargets::setIDs(QList<QUuid> ids)
{
    if (ids == m_ids)
        return;
    m_ids = std::move(ids);
    Q_EMIT changed();
}

void TrackTargets::assign(TrackTargets *other)
{
    setIDs(other ? other->m_ids : QList<QUuid>());
}

QStringList TrackTargets::idTexts() const
{
    QStringList texts;
    texts.reserve(m_ids.size());
    for (const QUuid &id : m_ids)
        texts.append(id.toString(QUuid::WithoutBraces).toUpper());
    return texts;
}

} // namespace zelto
