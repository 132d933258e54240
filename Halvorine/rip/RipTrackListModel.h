#pragma once

#include "rip/RipState.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

// One track list of the rip screen: the tracks the chosen release lists
// (ready) or the disc's tracks with their rip state (ripping, finished).
// The controller hands it whole lists and single rows; it tells the view
// only what differs, row by row.
class RipTrackListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The rip controller owns its track lists")
    Q_PROPERTY(int count READ count NOTIFY countsChanged)
    Q_PROPERTY(int doneCount READ doneCount NOTIFY countsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countsChanged)
    Q_PROPERTY(double overallFraction READ overallFraction NOTIFY countsChanged)

public:
    // listed and inLibrary are rows of the ready list; the rest rows of a rip.
    enum class Status { listed, inLibrary, waiting, ripping, done, failed };

    struct Row
    {
        int number = 0;
        QString title;
        QString durationText;
        Status status = Status::listed;
        double fraction = 0;
        QString errorMessage;

        bool operator==(const Row &) const = default;
    };

    enum Role {
        NumberTextRole = Qt::UserRole + 1,
        TitleRole,
        DurationTextRole,
        StatusRole,
        FractionRole,
        ErrorMessageRole,
    };

    explicit RipTrackListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    // Rows that stay keep their place; only changed, added and removed rows
    // are signalled.
    void setRows(std::vector<Row> rows);
    void setRow(qsizetype index, Row row);

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    // Rows done; every other row of a finished rip counts as failed.
    [[nodiscard]] int doneCount() const { return m_done; }
    [[nodiscard]] int failedCount() const { return count() - m_done; }
    // Done and failed rows count whole, a row being ripped by its fraction.
    [[nodiscard]] double overallFraction() const;

    // "m:ss", minutes unbounded; empty for 0 or less.
    [[nodiscard]] static QString durationText(double seconds);
    [[nodiscard]] static QString statusName(Status status);
    // The release's listed tracks, those at a held index marked.
    [[nodiscard]] static std::vector<Row> readyRows(const ReleaseMetadata &release, const ExistingRipInfo &existing);
    // The disc track at index, named by the release when it lists that many.
    [[nodiscard]] static Row ripRow(const std::vector<TrackRipState> &tracks, qsizetype index,
                                    const ReleaseMetadata &metadata);
    [[nodiscard]] static std::vector<Row> ripRows(const std::vector<TrackRipState> &tracks,
                                                  const ReleaseMetadata &metadata);

Q_SIGNALS:
    void countsChanged();

private:
    void recount();

    std::vector<Row> m_rows;
    int m_done = 0;
};

} // namespace zelto
