/*
 * Holds the rows of the rip screen's track list and builds them from a release's listed tracks or
 * from per-track rip state. The static builders produce plain Row vectors. setRows and setRow
 * store those rows and signal only the removals, changes and insertions that differ from what is
 * held. Both then call recount, whose countsChanged signal also drives count, failedCount and
 * overallFraction.
 */
#include "rip/RipTrackListModel.h"

#include <cmath>

namespace zelto {

RipTrackListModel::RipTrackListModel(QObject *parent) : QAbstractListModel(parent) { }

int RipTrackListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root parent has rows.
    return parent.isValid() ? 0 : count();
}

QVariant RipTrackListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes from other models, rows out of range and child indexes, so the vector access
    // below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case NumberTextRole:
        // Right-aligns the number to a width of two with spaces, e.g. 3 gives " 3" and 12 gives
        // "12".
        return QStringLiteral("%1").arg(row.number, 2);
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case DurationTextRole:
        return row.durationText;
    case StatusRole:
        // Status goes to the view as its name, so QML compares strings.
        return statusName(row.status);
    case FractionRole:
        return row.fraction;
    case ErrorMessageRole:
        return row.errorMessage;
    default:
        return {};
    }
}

QHash<int, QByteArray> RipTrackListModel::roleNames() const
{
    return {
        {NumberTextRole, "numberText"},     {TitleRole, "title"},   {DurationTextRole, "durationText"},
        {StatusRole, "status"},             {FractionRole, "fraction"}, {ErrorMessageRole, "errorMessage"},
    };
}

void RipTrackListModel::setRows(std::vector<Row> rows)
{
    const qsizetype before = qsizetype(m_rows.size());
    const qsizetype after = qsizetype(rows.size());
    // kept is the overlap of old and new rows; for example, 5 old and 3 new rows remove rows 3–4
    // first and then compare rows 0–2.
    const qsizetype kept = std::min(before, after);
    if (after < before) {
        beginRemoveRows({}, int(after), int(before - 1));
        m_rows.resize(size_t(after));
        endRemoveRows();
    }
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    // A single dataChanged spans the first to the last changed row, including unchanged rows
    // between them; changes at rows 1 and 4 signal 1..4.
    for (qsizetype i = 0; i < kept; ++i) {
        if (m_rows[size_t(i)] == rows[size_t(i)])
            continue;
        m_rows[size_t(i)] = rows[size_t(i)];
        if (firstChanged < 0)
            firstChanged = i;
        lastChanged = i;
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    // Inserts after dataChanged, so that range refers only to rows that already existed; the new
    // rows are moved from the argument starting at index before.
    if (after > before) {
        beginInsertRows({}, int(before), int(after - 1));
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin() + before),
                      std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    // An identical list emits nothing at all.
    if (firstChanged >= 0 || before != after)
        recount();
}

void RipTrackListModel::setRow(qsizetype index, Row row)
{
    // Out-of-range indexes and unchanged rows return without any signal.
    if (index < 0 || index >= qsizetype(m_rows.size()) || m_rows[size_t(index)] == row)
        return;
    m_rows[size_t(index)] = std::move(row);
    const QModelIndex changed = this->index(int(index));
    Q_EMIT dataChanged(changed, changed);
    recount();
}

void RipTrackListModel::recount()
{
    // Only done rows are counted here; failedCount is count minus this.
    m_done = int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &row) { return row.status == Status::done; }));
    Q_EMIT countsChanged();
}

double RipTrackListModel::overallFraction() const
{
    // An empty list reports 0 instead of dividing by zero.
    if (m_rows.empty())
        return 0;
    double sum = 0;
    // Rows done, ripping at 0.5, waiting and failed give (1 + 0.5 + 0 + 1) / 4 = 0.625. Listed,
    // inLibrary and waiting rows add nothing.
    for (const Row &row : m_rows) {
        if (row.status == Status::done || row.status == Status::failed)
            sum += 1;
        else if (row.status == Status::ripping)
            sum += row.fraction;
    }
    return sum / double(m_rows.size());
}

QString RipTrackListModel::durationText(double seconds)
{
    // Release data and ripped tracks carry finite durations; anything else
    // shows nothing rather than a made-up time.
    if (!(seconds > 0) || !std::isfinite(seconds) || seconds >= 1e15)
        return {};
    // The fraction is truncated: 125.9 becomes 125, giving "2:05"; 3725 gives "62:05". The upper
    // bound keeps the cast within qint64.
    const auto whole = qint64(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString RipTrackListModel::statusName(Status status)
{
    switch (status) {
    case Status::listed:
        return QStringLiteral("listed");
    case Status::inLibrary:
        return QStringLiteral("inLibrary");
    case Status::waiting:
        return QStringLiteral("waiting");
    case Status::ripping:
        return QStringLiteral("ripping");
    case Status::done:
        return QStringLiteral("done");
    case Status::failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::vector<RipTrackListModel::Row> RipTrackListModel::readyRows(const ReleaseMetadata &release,
                                                                 const ExistingRipInfo &existing)
{
    std::vector<Row> rows;
    rows.reserve(release.tracks.size());
    for (qsizetype index = 0; index < qsizetype(release.tracks.size()); ++index) {
        const TrackMetadataStub &stub = release.tracks[size_t(index)];
        // By index: a release may list one number twice.
        const bool held = existing.presentIndices.contains(index);
        // Ready rows carry no fraction and no error text.
        rows.push_back({stub.number, stub.title, durationText(stub.duration), held ? Status::inLibrary : Status::listed,
                        0, {}});
    }
    return rows;
}

RipTrackListModel::Row RipTrackListModel::ripRow(const std::vector<TrackRipState> &tracks, qsizetype index,
                                                 const ReleaseMetadata &metadata)
{
    Row row;
    double listedDuration = 0;
    // A release may list fewer tracks than the disc has; past its end the row gets a 1-based
    // number and a generic title, e.g. index 11 with 10 listed gives 12 and "Track 12".
    if (index < qsizetype(metadata.tracks.size())) {
        const TrackMetadataStub &stub = metadata.tracks[size_t(index)];
        row.number = stub.number;
        row.title = stub.title;
        listedDuration = stub.duration;
    } else {
        row.number = int(index + 1);
        row.title = QStringLiteral("Track %1").arg(index + 1);
    }
    // index must be below tracks.size(); ripRows only passes such indexes.
    const TrackRipState &entry = tracks[size_t(index)];
    switch (entry.kind) {
    case TrackRipState::Kind::waiting:
        row.status = Status::waiting;
        // Only waiting and done rows show a duration; ripping and failed rows leave it empty.
        row.durationText = durationText(listedDuration);
        break;
    case TrackRipState::Kind::ripping:
        row.status = Status::ripping;
        row.fraction = entry.fractionComplete;
        break;
    case TrackRipState::Kind::done:
        row.status = Status::done;
        // The ripped track's own duration is preferred when it is positive; otherwise the
        // release's listed duration is used.
        if (entry.track && entry.track->duration > 0)
            row.durationText = durationText(entry.track->duration);
        else
            row.durationText = durationText(listedDuration);
        break;
    case TrackRipState::Kind::failed:
        row.status = Status::failed;
        row.errorMessage = entry.errorMessage();
        break;
    }
    return row;
}

std::vector<RipTrackListModel::Row> RipTrackListModel::ripRows(const std::vector<TrackRipState> &tracks,
                                                               const ReleaseMetadata &metadata)
{
    std::vector<Row> rows;
    rows.reserve(tracks.size());
    // One row per disc track, however many tracks the release lists.
    for (qsizetype index = 0; index < qsizetype(tracks.size()); ++index)
        rows.push_back(ripRow(tracks, index, metadata));
    return rows;
}

} // namespace zelto
