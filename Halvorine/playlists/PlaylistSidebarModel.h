#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

class Library;
class SmartPlaylistEvaluator;
struct RecordChanges;

// The playlists screen's sidebar: the "Playlists" section header and one row
// per playlist, then, when there are any, the "Smart Playlists" header and
// one row per smart playlist, all in stored order. Headers are rows, so the
// list is one model; rows change by difference.
class PlaylistSidebarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by PlaylistsController")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)

public:
    enum class Kind { PlaylistsHeader, SmartPlaylistsHeader, Playlist, SmartPlaylist };
    Q_ENUM(Kind)
    enum Role { KindRole = Qt::UserRole + 1, RecordIDRole, NameRole, CountTextRole, SelectedRole };

    struct Row
    {
        Kind kind = Kind::PlaylistsHeader;
        QUuid id;
        int occurrence = 0;  // of the id in its list: stored ids need not be unique
        bool operator==(const Row &) const = default;
    };

    explicit PlaylistSidebarModel(QObject *parent = nullptr);

    void setLibrary(Library *library);
    // The row drawn as selected: its kind and id (Kind::Playlist or SmartPlaylist).
    void setSelection(Kind kind, const QUuid &id);

    [[nodiscard]] bool isEmpty() const { return m_empty; }
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void isEmptyChanged();

private:
    void rebuild();
    void redraw(Kind kind, const QList<QUuid> &ids);
    void playlistsChanged(const RecordChanges &changes);
    void smartPlaylistsChanged(const RecordChanges &changes);

    QPointer<Library> m_library;
    QPointer<SmartPlaylistEvaluator> m_evaluator;
    std::vector<Row> m_rows;
    Kind m_selectedKind = Kind::PlaylistsHeader;
    QUuid m_selectedID;
    bool m_empty = true;
};

} // namespace zelto
