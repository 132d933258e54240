/*
 * Builds the device items of a track menu and applies a chosen add or remove to the library. The
 * two public entriesFor overloads differ only in how they learn whether tracks are on a profile:
 * one walks explicit ids, the other asks a membership test about the profile's own tracks. Both
 * hand a per-profile OnAndOff function to the private overload, which picks the candidates and
 * forms the entries. entries() recomputes from the library on each read. addTo and removeFrom
 * share setOnDevice.
 */
#include "devices/DeviceMenuEntries.h"

#include "devices/SourceSlot.h"
#include "library/Library.h"

namespace zelto {

QList<DeviceMenuEntries::Entry> DeviceMenuEntries::entriesFor(const QList<DeviceProfile> &profiles,
                                                              const QList<QUuid> &trackIDs)
{
    return entriesFor(profiles, [&trackIDs](const DeviceProfile &profile) {
        // One walk over the tracks, which may be the whole library, ended as
        // soon as both answers are known.
        OnAndOff found;
        // Nothing is on a profile whose hand-assigned list is empty, so any given track is off.
        // Three tracks give only an Add entry; no tracks give neither entry.
        if (profile.manualTrackIDs.isEmpty()) {
            found.anyOff = !trackIDs.isEmpty();
            return found;
        }
        const QSet<QUuid> held(profile.manualTrackIDs.begin(), profile.manualTrackIDs.end());
        for (const QUuid &id : trackIDs) {
            (held.contains(id) ? found.anyOn : found.anyOff) = true;
            if (found.anyOn && found.anyOff)
                break;
        }
        return found;
    });
}

QList<DeviceMenuEntries::Entry> DeviceMenuEntries::entriesFor(const QList<DeviceProfile> &profiles, int count,
                                                              const TrackTargets::Membership &contains)
{
    return entriesFor(profiles, [count, &contains](const DeviceProfile &profile) {
        // Only the profile's own tracks are asked about: those among the
        // targets, and whether any target is left over.
        const QSet<QUuid> held(profile.manualTrackIDs.begin(), profile.manualTrackIDs.end());
        // Counting over the set means a repeated hand-assigned id counts once. With count 5 and
        // two held ids among the targets, among is 2, so both flags are true. Had all five been
        // held, only anyOn would be.
        int among = 0;
        for (const QUuid &id : held)
            among += contains(id) ? 1 : 0;
        return OnAndOff{among > 0, count > among};
    });
}

QList<DeviceMenuEntries::Entry> DeviceMenuEntries::entriesFor(
    const QList<DeviceProfile> &profiles, const std::function<OnAndOff(const DeviceProfile &)> &onAndOff)
{
    using Kind = Entry::Kind;
    QList<const DeviceProfile *> candidates;
    for (const DeviceProfile &profile : profiles) {
        // Full-library profiles take no single tracks and never appear in the menu.
        if (profile.syncScope == SyncScope::selectedPlaylists)
            candidates.append(&profile);
    }
    QList<const DeviceProfile *> adds;
    QList<const DeviceProfile *> removes;
    for (const DeviceProfile *profile : candidates) {
        const OnAndOff found = onAndOff(*profile);
        // A profile lands in both lists when the tracks are split between on and off.
        if (found.anyOff)
            adds.append(profile);
        if (found.anyOn)
            removes.append(profile);
    }
    QList<Entry> entries;
    const auto ids = [](const QList<const DeviceProfile *> &list) {
        QList<QUuid> result;
        for (const DeviceProfile *profile : list)
            result.append(profile->id);
        return result;
    };
    // One candidate gets direct items naming it. Several get submenus that list only the profiles
    // where that action applies.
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
    // The same texts mean no reparse and no signal.
    if (trackIDs == m_trackIDTexts)
        return;
    m_trackIDTexts = trackIDs;
    m_trackIDs.clear();
    QSet<QUuid> seen;
    for (const QString &text : trackIDs) {
        const QUuid id(text);
        // Unparsable and repeated ids are dropped, keeping the first occurrence. This gives the
        // each-once list entriesFor expects: [A, junk, A] becomes [A].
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
    // Indexed by int(entry.kind), so this order must follow the declaration order of Entry::Kind.
    static const char *const kinds[] = {"separator", "add", "remove", "addMenu", "removeMenu"};
    QVariantList list;
    if (!m_library)
        return list;
    QHash<QUuid, QString> names;
    for (const DeviceProfile &profile : m_library->deviceProfiles())
        names.insert(profile.id, profile.name);
    const QList<DeviceProfile> &profiles = m_library->deviceProfiles();
    // Explicit ids, or targets already listed, go through the id walk. Unlisted targets are asked
    // only about each profile's own tracks.
    const QList<Entry> entries =
        !m_targets || m_targets->listed()
            ? entriesFor(profiles, ids())
            : entriesFor(profiles, m_targets->count(), [this](const QUuid &id) { return m_targets->contains(id); });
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
    setOnDevice(profileID, true);
}

void DeviceMenuEntries::removeFrom(const QString &profileID)
{
    setOnDevice(profileID, false);
}

void DeviceMenuEntries::setOnDevice(const QString &profileID, bool on)
{
    if (!m_library || QUuid(profileID).isNull())
        return;
    // The lambda holds its own QPointer copy of the library and the parsed profile id. When it
    // runs later, it finds a destroyed library null and does nothing.
    const auto act = [library = m_library, profile = QUuid(profileID), on](const QList<QUuid> &ids) {
        if (!library)
            return;
        const QSet<QUuid> tracks(ids.cbegin(), ids.cend());
        if (on)
            library->addTracks(tracks, profile);
        else
            library->removeTracks(tracks, profile);
    };
    // With targets, the change waits until they are listed and runs on that list. Otherwise it
    // runs at once on the parsed ids.
    if (m_targets)
        m_targets->whenListed(this, act);
    else
        act(m_trackIDs);
}

} // namespace zelto
