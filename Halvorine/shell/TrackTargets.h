#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// The tracks a menu acts on, held on the C++ side: a menu over a large
// selection hands this object around instead of its ids written as text.
class TrackTargets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] int count() const { return int(m_ids.size()); }
    [[nodiscard]] const QList<QUuid> &ids() const { return m_ids; }
    void setIDs(QList<QUuid> ids);
    // The same tracks as `other` (none for null).
    Q_INVOKABLE void assign(zelto::TrackTargets *other);
    Q_INVOKABLE void clear() { setIDs({}); }
    // The ids as the window writes them (upper-case, no braces).
    Q_INVOKABLE QStringList idTexts() const;

Q_SIGNALS:
    void changed();

private:
    QList<QUuid> m_ids;
};

} // namespace zelto
