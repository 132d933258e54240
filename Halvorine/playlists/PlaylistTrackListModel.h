#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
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
    // The rows to show, in order.
    void setEntries(const std::vector<Entry> &entries);
    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }
    // Rows whose track changed are drawn again.
    void tracksChanged(const RecordChanges &changes);

    [[nodiscard]] int count() const { return int(m_entries.size()); }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void countChanged();

private:
    QPointer<Library> m_library;
    std::vector<Entry> m_entries;
};

} // namespace zelto
