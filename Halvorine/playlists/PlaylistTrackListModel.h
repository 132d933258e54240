#pragma once

#include "shell/ListSteps.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

class Library;
struct RecordChanges;

// The numbered track rows of a playlist, a smart playlist or the editor's
// preview. Each row is one library track and the stored position it stands
// for, so a playlist that lists a track twice acts on the row clicked. Rows
// change by difference; their texts are read from the library as drawn.
class PlaylistTrackListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the playlist screens' controllers")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TrackIDRole = Qt::UserRole + 1, TitleRole, ArtistRole, DurationRole };

    struct Entry
    {
        QUuid trackID;
        qsizetype storedPosition = 0;
        bool operator==(const Entry &) const = default;
    };

    explicit PlaylistTrackListModel(QObject *parent = nullptr);

    void setLibrary(Library *library);
    // The rows to show, in order, at once.
    void setEntries(std::vector<Entry> entries);
    // The same, but where many rows differ in the middle of long lists,
    // they are told apart on the pool and the rows shown stay until then
    // (the last list given wins). For lists whose rows are only read.
    void takeEntries(std::vector<Entry> entries);
    // The rows shown, whenever no change is being signalled.
    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }
    // A list given to takeEntries is still being told apart.
    [[nodiscard]] bool busy() const { return m_preparing; }
    // Rows whose track changed are drawn again.
    void tracksChanged(const RecordChanges &changes);
    void redrawTracks(const QSet<QUuid> &tracks);
    // The given rows, ascending; or every row.
    void redrawRows(const std::vector<int> &rows);
    void redrawAll();

    [[nodiscard]] int count() const { return rowCount(); }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    // How the rows in the middle change, `head` and `tail` rows being the
    // same at both ends.
    struct Middle
    {
        size_t head = 0;
        size_t tail = 0;
        size_t current = 0;   // rows in the middle now
        size_t next = 0;      // and in the next list
    };
    [[nodiscard]] static Middle middleOf(const std::vector<Entry> &current, const std::vector<Entry> &next);
    [[nodiscard]] static std::vector<ListStep> middleSteps(const std::vector<Entry> &current,
                                                           const std::vector<Entry> &next, const Middle &middle);
    void play(const Middle &middle, const std::vector<ListStep> &steps, std::vector<Entry> next);
    [[nodiscard]] const Entry &entryAt(int row) const;

    QPointer<Library> m_library;
    std::vector<Entry> m_entries;
    // While a change is signalled, the rows up to m_done are m_entries',
    // the rest m_old's from m_oldAt on.
    std::vector<Entry> m_old;
    bool m_playing = false;
    size_t m_done = 0;
    size_t m_oldAt = 0;
    quint64 m_generation = 0;
    bool m_preparing = false;
};

} // namespace zelto
