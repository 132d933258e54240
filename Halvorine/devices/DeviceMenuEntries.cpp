#include "devices/DeviceMenuEntries.h"

#include "devices/SourceSlot.h"
#include "library/Library.h"

namespace zelto {

QList<DeviceMenuEntries::Entry> DeviceMenuEntries::entriesFor(const QList<DeviceProfile> &profiles,
                                                              const QSet<QUuid> &trackIDs)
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
        const QSet<QUuid> held(profile->manualTrackIDs.begin(), profile->manualTrackIDs.end());
        const auto on = [&held](const QUuid &id) { return held.contains(id); };
        if (std::any_of(trackIDs.begin(), trackIDs.end(), [&](const QUuid &id) { return !on(id); }))
            adds.append(profile);
        if (std::any_of(trackIDs.begin(), trackIDs.end(), on))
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
    m_trackIDs.reserve(trackIDs.size());
    for (const QString &text : trackIDs) {
        const QUuid id(text);
        if (!id.isNull())
            m_trackIDs.insert(id);
    }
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
    const QList<Entry> entries = entriesFor(m_library->deviceProfiles(), m_trackIDs);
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
        m_library->addTracks(m_trackIDs, QUuid(profileID));
}

void DeviceMenuEntries::removeFrom(const QString &profileID)
{
    if (m_library && !QUuid(profileID).isNull())
        m_library->removeTracks(m_trackIDs, QUuid(profileID));
}

} // namespace zelto
