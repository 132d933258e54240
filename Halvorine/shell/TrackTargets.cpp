/*
 * Keeps a set of track ids behind a shared State: setIDs installs a finished list, setListing
 * installs a count and a membership test until a future supplies the ids, and whenListed queues
 * callbacks for that moment. assign shares the other object's State rather than copying it, so
 * both see the listing land.
 */
#include "shell/TrackTargets.h"

#include <QCoreApplication>

namespace zelto {

bool TrackTargets::contains(const QUuid &id) const
{
    // Until the ids are listed, the membership test answers, and an empty test means no track is
    // contained.
    if (!m_state->listed)
        return m_state->membership && m_state->membership(id);
    return m_state->ids.contains(id);
}

void TrackTargets::setIDs(QList<QUuid> ids)
{
    auto state = std::make_shared<State>();
    state->count = int(ids.size());
    state->ids = std::move(ids);
    m_state = std::move(state);
    Q_EMIT changed();
}

void TrackTargets::setListing(int count, Membership membership, QFuture<QList<QUuid>> listing)
{
    auto state = std::make_shared<State>();
    state->count = count;
    state->listed = false;
    state->membership = std::move(membership);
    m_state = state;
    // The application as context: a copy made by assign() waits on the
    // same listing even when this object is gone.
    listing.then(QCoreApplication::instance(), [state](QList<QUuid> ids) {
        state->ids = std::move(ids);
        state->listed = true;
        state->membership = {};
        // Taken out before the calls, so the state keeps no callbacks afterwards.
        const auto waiting = std::exchange(state->waiting, {});
        for (const auto &[context, use] : waiting) {
            if (context)
                use(state->ids);
        }
    });
    Q_EMIT changed();
}

void TrackTargets::whenListed(QObject *context, Use use) const
{
    if (m_state->listed)
        use(m_state->ids);
    else
        m_state->waiting.emplace_back(context, std::move(use));
}

void TrackTargets::assign(TrackTargets *other)
{
    if (!other) {
        clear();
        return;
    }
    m_state = other->m_state;
    Q_EMIT changed();
}

QStringList TrackTargets::idTexts() const
{
    QStringList texts;
    texts.reserve(m_state->ids.size());
    for (const QUuid &id : m_state->ids)
        texts.append(id.toString(QUuid::WithoutBraces).toUpper());
    return texts;
}

} // namespace zelto
