/*
 * Builds the short texts the device screens show for a profile's scope, output format and folder
 * layout, and for a sync's result. The summary line and the result texts separate their parts with
 * kWideDot. Counts go through `counted`, which picks the singular word only for exactly one.
 */
#include "devices/DeviceTexts.h"

#include <QStringList>

namespace zelto::DeviceTexts {

namespace {

const QString kWideDot = QStringLiteral("  ·  ");

// Only a count of exactly 1 takes the singular, so counted(0, "item", "items") gives "0 items" and
// counted(1, ...) gives "1 item".
QString counted(qint64 count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

} // namespace

QString scopeSummary(const DeviceProfile &profile)
{
    if (profile.syncScope == SyncScope::fullLibrary)
        return QStringLiteral("Full Library");
    // Plain and smart playlists count together, so one of each reads "2 playlists".
    const qint64 playlists = profile.playlistIDs.size() + profile.smartPlaylistIDs.size();
    const qint64 tracks = profile.manualTrackIDs.size();
    QStringList parts;
    if (playlists >= 1)
        parts.append(counted(playlists, "playlist", "playlists"));
    if (tracks != 0)
        parts.append(counted(tracks, "track", "tracks"));
    if (parts.isEmpty())
        // Downloaded episodes still go to the device: "nothing" would stand
        // beside the episodes counted to add.
        return profile.syncPodcasts ? QStringLiteral("Podcasts only") : QStringLiteral("No content selected");
    // These parts join with a single-spaced dot, which keeps them apart from the wide dot that
    // summaryLine puts between the scope, format and layout.
    return parts.join(QStringLiteral(" · "));
}

QString formatSummary(const DeviceProfile &profile)
{
    switch (profile.outputFormat) {
    case OutputFormat::keepSource:
        return QStringLiteral("Original format");
    case OutputFormat::mp3:
        return QStringLiteral("MP3 · %1 kbps").arg(profile.transcodeBitrate);
    case OutputFormat::aac:
        return QStringLiteral("AAC · %1 kbps").arg(profile.transcodeBitrate);
    }
    // A value outside the named cases gives an empty string, and so does the same fallback in
    // layoutSummary.
    return {};
}

QString layoutSummary(const DeviceProfile &profile)
{
    switch (profile.folderStructure) {
    case FolderStructure::artistAlbumTrack:
        return QStringLiteral("Artist/Album/Track");
    case FolderStructure::mirrorLibrary:
        return QStringLiteral("Mirror Library");
    case FolderStructure::flat:
        return QStringLiteral("Flat");
    }
    return {};
}

QString summaryLine(const DeviceProfile &profile)
{
    return QStringList{scopeSummary(profile), formatSummary(profile), layoutSummary(profile)}.join(kWideDot);
}

QString resultText(qint64 added, qint64 removed)
{
    QStringList parts;
    if (added >= 1)
        parts.append(counted(added, "item", "items") + QStringLiteral(" added"));
    if (removed >= 1)
        parts.append(counted(removed, "item", "items") + QStringLiteral(" removed"));
    return parts.isEmpty() ? QStringLiteral("Up to date") : parts.join(kWideDot);
}

// Gives nothing when nothing was added or removed, so it never reads "Done before it stopped: Up
// to date."
QString doneBeforeFailureText(qint64 added, qint64 removed)
{
    if (added < 1 && removed < 1)
        return {};
    return QStringLiteral("Done before it stopped: %1.").arg(resultText(added, removed));
}

} // namespace zelto::DeviceTexts
