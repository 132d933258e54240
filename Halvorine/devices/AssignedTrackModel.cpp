/*
 * Builds a device's hand-assigned track list. assignedTracks picks the profile's manual IDs out of
 * a track list and sorts them. rowFor turns each track into an id, title and subtitle row, and
 * setTracks swaps the model's rows in one step. data exposes those rows to QML by role.
 */
#include "devices/AssignedTrackModel.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace zelto {

namespace {

QString artistOf(const Track &track)
{
    return track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
}

// Plain code-point order of the canonical forms; no case folding, no locale.
int compareText(const QString &a, const QString &b)
{
    // NFD comes first, so a precomposed é and an e plus a combining accent compare equal.
    const QList<uint> x = a.normalized(QString::NormalizationForm_D).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_D).toUcs4();
    const auto [mx, my] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    // A string that is a prefix of the other sorts first: "Abba" before "Abbas".
    if (mx == x.end())
        return my == y.end() ? 0 : -1;
    if (my == y.end())
        return 1;
    return *mx < *my ? -1 : 1;
}

// Walks the library's own records: a list converted for the call would copy every track.
template<typename Tracks>
QList<Track> assignedOf(const DeviceProfile &profile, const Tracks &tracks)
{
    if (profile.manualTrackIDs.isEmpty())
        return {};
    QSet<QUuid> wanted(profile.manualTrackIDs.begin(), profile.manualTrackIDs.end());
    QList<Track> kept;
    for (const Track &track : tracks) {
        // remove succeeds only the first time an id is seen, so a track listed twice is kept once.
        if (!wanted.remove(track.id))
            continue;
        kept.append(track);
        // The loop stops early once every wanted id is found; ids absent from the list simply
        // yield no row.
        if (wanted.isEmpty())
            break;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Track &a, const Track &b) {
        if (const int c = compareText(artistOf(a), artistOf(b)); c != 0)
            return c < 0;
        if (const int c = compareText(a.album, b.album); c != 0)
            return c < 0;
        if (a.discNumber.value_or(0) != b.discNumber.value_or(0))
            return a.discNumber.value_or(0) < b.discNumber.value_or(0);
        return a.trackNumber.value_or(0) < b.trackNumber.value_or(0);
    });
    return kept;
}

} // namespace

QList<Track> AssignedTrackModel::assignedTracks(const DeviceProfile &profile, const QList<Track> &tracks)
{
    return assignedOf(profile, tracks);
}

QList<Track> AssignedTrackModel::assignedTracks(const DeviceProfile &profile, const RecordList<Track> &tracks)
{
    return assignedOf(profile, tracks);
}

AssignedTrackRow AssignedTrackModel::rowFor(const Track &track)
{
    QStringList parts;
    if (const QString artist = artistOf(track); !artist.isEmpty())
        parts.append(artist);
    if (!track.album.isEmpty())
        parts.append(track.album);
    // An untitled track shows its file name without the last extension, so /music/a.b.flac shows
    // "a.b".
    const QString title = track.title.isEmpty() ? QFileInfo(track.url.path()).completeBaseName() : track.title;
    // The subtitle joins only non-empty parts: "Artist — Album", just one of them, or empty.
    return {track.id, title, parts.join(QStringLiteral(" — "))};
}

QVariant AssignedTrackModel::data(const QModelIndex &index, int role) const
{
    const AssignedTrackRow *row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case TrackIDRole:
        // Upper-case and brace-less, the form DeviceDetailController::removeTrack turns back into
        // a QUuid.
        return row->id.toString(QUuid::WithoutBraces).toUpper();
    case TitleRole:
    case Qt::DisplayRole:
        return row->title;
    case SubtitleRole:
        return row->subtitle;
    default:
        return {};
    }
}

QHash<int, QByteArray> AssignedTrackModel::roleNames() const
{
    return {{TrackIDRole, "trackID"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

void AssignedTrackModel::setTracks(const QList<Track> &tracks)
{
    std::vector<AssignedTrackRow> next;
    next.reserve(size_t(tracks.size()));
    for (const Track &track : tracks)
        next.push_back(rowFor(track));
    const int before = count();
    replaceRows(std::move(next));
    // countChanged fires only when the row count differs; replaced rows of equal count do not emit
    // it.
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace zelto
