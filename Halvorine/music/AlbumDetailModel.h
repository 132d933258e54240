#pragma once

#include "records/AlbumGroup.h"
#include "records/RecordChanges.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

Q_MOC_INCLUDE("shell/WindowState.h")

namespace zelto {

class Library;
class WindowState;

// One album's detail: its header texts, its cover (the first track's
// picture) and its tracks in the group's order, one row each. Bound to the
// album the window shows when it is made; the window makes a new one for
// another album. Rows follow edits and removals of their tracks, and the
// window's group of the same album when it is chosen or regrouped again.
class AlbumDetailModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // Set once; the album is the window's selected album at that moment.
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY albumChanged)
    Q_PROPERTY(bool hasAlbum READ hasAlbum NOTIFY albumChanged)
    Q_PROPERTY(QString albumTitle READ albumTitle NOTIFY albumChanged)
    Q_PROPERTY(QString artistName READ artistName NOTIFY albumChanged)
    Q_PROPERTY(QString yearText READ yearText NOTIFY albumChanged)
    Q_PROPERTY(QString coverSource READ coverSource NOTIFY coverChanged)
    // The row highlighted in this list, -1 for none.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedRowChanged)
    // The library's playlist names, in stored order, and their ids.
    Q_PROPERTY(QStringList playlistNames READ playlistNames NOTIFY playlistsChanged)
    Q_PROPERTY(QStringList playlistIDs READ playlistIDs NOTIFY playlistsChanged)

public:
    enum Role { TrackIDRole = Qt::UserRole + 1, NumberRole, TitleRole, DurationRole, FormatRole };

    explicit AlbumDetailModel(QObject *parent = nullptr);
    // Without a window (tests).
    AlbumDetailModel(Library *library, AlbumGroup group, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *windowState);
    [[nodiscard]] bool hasAlbum() const { return m_group.has_value(); }
    [[nodiscard]] QString albumTitle() const;
    [[nodiscard]] QString artistName() const;
    [[nodiscard]] QString yearText() const;
    // The first track's cover through "image://artwork"; empty without tracks.
    [[nodiscard]] QString coverSource() const;
    [[nodiscard]] int highlightedRow() const { return m_highlightedRow; }
    [[nodiscard]] QStringList playlistNames() const;
    [[nodiscard]] QStringList playlistIDs() const;

    // A click on a row: two or more clicks open the track in the window's
    // detail column, one highlights the row.
    Q_INVOKABLE void click(int row, int clickCount);
    Q_INVOKABLE void addToPlaylist(int row, const QString &playlistID);
    // Creates a playlist named with the text trimmed of spaces and tabs and
    // puts the row's track in it; a blank name creates nothing.
    Q_INVOKABLE void addToNewPlaylist(int row, const QString &name);

Q_SIGNALS:
    void albumChanged();
    void coverChanged();
    void highlightedRowChanged();
    void playlistsChanged();

private:
    void bind(Library *library, AlbumGroup group);
    void followSelectedAlbum();
    void tracksChanged(const RecordChanges &changes);
    void setHighlightedRow(int row);
    void bumpCover();

    QPointer<WindowState> m_windowState;
    QPointer<Library> m_library;
    std::optional<AlbumGroup> m_group;
    QList<Track> m_tracks;
    int m_highlightedRow = -1;
    QUuid m_coverTrack;
    int m_coverRevision = 0;
};

} // namespace zelto
