#include "devices/DeviceMenuEntries.h"

#include "devices/SourceSlot.h"
#include "library/Library.h"

namespace zelto {

QList<DeviceMenuEntries::Entry> DeviceMenuEntries::entriesFor(const QList<DeviceProfile> &profiles,
                                                              const QList<QUuid> &trackIDs)
{
    using Kind = Entry::Kind;
    QList<const DeviceProfile *> candidates;
    for (const DeviceProfile &profile : profiles) {
        if (profile.syncScope == SyncScope::selectedPlaylists)
            candidates.append(&profile);
    }
    QList<const DeviceProfile *> adds;
    QList<const DeviceProfile *> removes;
    for (const DeviceProfile *profile : candidates) {
        // One walk over the tracks, which may be the whole library, ended as
        // soon as both answers are known.
        bool anyOff = false;
        bool anyOn = false;
        if (profile->manualTrackIDs.isEmpty()) {
            anyOff = !trackIDs.isEmpty();
        } else {
            const QSet<QUuid> held(profile->manualTrackIDs.begin(), profile->manualTrackIDs.end());
            for (const QUuid &id : trackIDs) {
                (held.contains(id) ? anyOn : anyOff) = true;
                if (anyOn && anyOff)
                    break;
            }
        }
        if (anyOff)
            adds.append(profile);
        if (anyOn)
            removes.append(profile);
    }
    QList<Entry> entries;
    const auto ids = [](const QList<const DeviceProfile *> &list) {
        QList<QUuid> result;
        for (const DeviceProfile *profile : list)
            result.append(profile->id);
        return result;
    };
    if (candidates.size() == 1) {
        const DeviceProfile &only = *candidates.first();
        if (!adds.isEmpty())
            entries.append({Kind::add, QStringLiteral("Add to ") + only.name, {only.id}});
        if (!removes.isEmpty())
            entries.append({Kind::remove, QStringLiteral("Remove from ") + only.name, {only.id}});
    } else if (candidates.size() > 1) {
        if (!adds.isEmpty())
            entries.append({Kind::addMenu, QStringLiteral("Add to Device"), ids(adds)});
        if (!removes.isEmpty())
            entries.append({Kind::removeMenu, QStringLiteral("Remove from Device"), ids(removes)});
    }
    // With a candidate, a separator parts the items from the host's own,
    // even when nothing follows it.
    if (!candidates.isEmpty())
        entries.prepend({Kind::separator, QString(), {}});
    return entries;
}

void DeviceMenuEntries::setLibrary(Library *library)
{
    if (!rebind(m_library, library, this))
        return;
    if (m_library)
        connect(m_library, &Library::deviceProfilesChanged, this, &DeviceMenuEntries::entriesChanged);
    Q_EMIT entriesChanged();
}

void DeviceMenuEntries::setTrackIDs(const QStringList &trackIDs)
{
    if (trackIDs == m_trackIDTexts)
        return;
    m_trackIDTexts = trackIDs;
    m_trackIDs.clear();
    QSet<QUuid> seen;
    for (const QString &text : trackIDs) {
        const QUuid id(text);
        if (!id.isNull() && !seen.contains(id)) {
            seen.insert(id);
            m_trackIDs.append(id);
        }
    }
    Q_EMIT entriesChanged();
}

void DeviceMenuEntries::setTargets(TrackTargets *targets)
{
    if (!rebind(m_targets, targets, this))
        return;
    if (m_targets)
        connect(m_targets, &TrackTargets::changed, this, &DeviceMenuEntries::entriesChanged);
    Q_EMIT entriesChanged();
}

QVariantList DeviceMenuEntries::entries() const
{
    static const char *const kinds[] = {"separator", "add", "remove", "addMenu", "removeMenu"};
    QVariantList list;
    if (!m_library)
        return list;
    QHash<QUuid, QString> names;
    for (const DeviceProfile &profile : m_library->deviceProfiles())
        names.insert(profile.id, profile.name);
    const QList<Entry> entries = entriesFor(m_library->deviceProfiles(), ids());
    for (const Entry &entry : entries) {
        QVariantList profiles;
        for (const QUuid &id : entry.profiles)
            profiles.append(QVariantMap{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                                        {QStringLiteral("name"), names.value(id)}});
        list.append(QVariantMap{{QStringLiteral("kind"),
                                 QString::fromLatin1(kinds[int(entry.kind)])},
                                {QStringLiteral("text"), entry.text},
                                {QStringLiteral("profiles"), profiles}});
    }
    return list;
}

void DeviceMenuEntries::addTo(const QString &profileID)
{
    if (m_library && !QUuid(profileID).isNull())
        m_library->addTracks(QSet<QUuid>(ids().cbegin(), ids().cend()), QUuid(profileID));
}

void DeviceMenuEntries::removeFrom(const QString &profileID)
{
    if (m_library && !QUuid(profileID).isNull())
        m_library->removeTracks(QSet<QUuid>(ids().cbegin(), ids().cend()), QUuid(profileID));
}

} // namespace zelto
