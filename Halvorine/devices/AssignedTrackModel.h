#pragma once

#include "devices/KeyedListModel.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "sync/DeviceProfile.h"

#include <QList>
#include <QUuid>

namespace zelto {

// One track assigned to a device by hand.
struct AssignedTrackRow
{
    QUuid id;
    QString title;
    QString subtitle;
    bool operator==(const AssignedTrackRow &) const = default;
};

// The tracks a device holds by hand, sorted by artist, album, disc and
// track. Rebuilt when the tracks or the profile change, not per redraw.
class AssignedTrackModel : public KeyedListModel<AssignedTrackRow>
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TrackIDRole = Qt::UserRole + 1, TitleRole, SubtitleRole };

    using KeyedListModel::KeyedListModel;

    // The profile's manual tracks found in `tracks`, each once, sorted by
    // album artist (else artist), album, disc and track number (missing
    // numbers count 0); ties keep library order.
    [[nodiscard]] static QList<Track> assignedTracks(const DeviceProfile &profile, const QList<Track> &tracks);
    [[nodiscard]] static QList<Track> assignedTracks(const DeviceProfile &profile, const RecordList<Track> &tracks);
    [[nodiscard]] static AssignedTrackRow rowFor(const Track &track);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(rows().size()); }

    void setTracks(const QList<Track> &tracks);

Q_SIGNALS:
    void countChanged();
};

} // namespace zelto
