#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zelto {

// The tracks a menu acts on, held on the C++ side: a menu over a large
// selection hands this object around instead of its ids written as text.
// A long list may be made on the pool: how many there are, and whether a
// track is one of them, are known at once; the ids follow.
class TrackTargets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    using Membership = std::function<bool(const QUuid &)>;
    using Use = std::function<void(const QList<QUuid> &)>;

    using QObject::QObject;

    [[nodiscard]] int count() const { return m_state->count; }
    [[nodiscard]] bool listed() const { return m_state->listed; }
    // In order; empty until listed.
    [[nodiscard]] const QList<QUuid> &ids() const { return m_state->ids; }
    [[nodiscard]] bool contains(const QUuid &id) const;
    void setIDs(QList<QUuid> ids);
    // `count` tracks whose ids `listing` gives in order; until it does,
    // `membership` tells whether a track is one of them.
    void setListing(int count, Membership membership, QFuture<QList<QUuid>> listing);
    // Calls `use` with the ids on the window's thread: now when they are
    // listed, else once they are (not when `context` is gone by then).
    void whenListed(QObject *context, Use use) const;
    // The same tracks as `other` (none for null), listed when it is.
    Q_INVOKABLE void assign(zelto::TrackTargets *other);
    Q_INVOKABLE void clear() { setIDs({}); }
    // The ids as the window writes them (upper-case, no braces).
    Q_INVOKABLE QStringList idTexts() const;

Q_SIGNALS:
    // Other tracks (not their listing landing).
    void changed();

private:
    struct State
    {
        QList<QUuid> ids;
        int count = 0;
        bool listed = true;
        Membership membership;
        std::vector<std::pair<QPointer<QObject>, Use>> waiting;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zelto
