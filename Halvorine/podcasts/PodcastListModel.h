#pragma once

#include "library/Library.h"
#include "records/RecordChanges.h"
#include "podcasts/RowKeys.h"
#include "shell/WindowState.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

// The podcasts screen's list: the library's podcasts in stored order,
// narrowed by a filter on the title, each with its episode count. Counts come
// from one pass over the episodes per change of the episode list; rows change
// by difference, never by a reset.
class PodcastListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int podcastCount READ podcastCount NOTIFY countChanged)
    Q_PROPERTY(bool refreshingAll READ refreshingAll NOTIFY refreshingAllChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, ArtworkRole, CountTextRole, EpisodeCountRole };
    Q_ENUM(Role)

    explicit PodcastListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *state)
    {
        if (state == m_windowState)
            return;
        m_windowState = state;
        Q_EMIT windowStateChanged();
    }
    [[nodiscard]] const QString &filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] int podcastCount() const;

    // The row of a podcast id, -1 when it is not shown.
    Q_INVOKABLE int rowOf(const QString &podcastID) const;
    // Whether the library still holds the podcast.
    Q_INVOKABLE bool contains(const QString &podcastID) const;
    // Another podcast was chosen: the window's episode goes.
    Q_INVOKABLE void clearSelectedEpisode();
    Q_INVOKABLE void refresh(const QString &podcastID);
    // One feed after another; refreshingAll until the last has ended.
    Q_INVOKABLE void refreshAll();
    [[nodiscard]] bool refreshingAll() const { return m_refreshingAll; }
    // The podcast leaves with its episodes and their files.
    Q_INVOKABLE void unsubscribe(const QString &podcastID);
    // The last failure of a refresh or a subscription, in words; empty when
    // there is none to show. A new refresh or dismissStatus() clears it.
    [[nodiscard]] const QString &statusText() const { return m_statusText; }
    Q_INVOKABLE void showStatus(const QString &text);
    Q_INVOKABLE void dismissStatus() { showStatus({}); }

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void libraryChanged();
    void windowStateChanged();
    void filterTextChanged();
    void countChanged();
    void refreshingAllChanged();
    void statusTextChanged();

private:
    QCoro::Task<> runRefresh(Podcast podcast);
    QCoro::Task<> runRefreshAll();
    void setRefreshingAll(bool running);
    void recount();
    void updateRows();
    void podcastsChanged(const RecordChanges &changes);
    void episodesChanged(const RecordChanges &changes);
    [[nodiscard]] const Podcast *podcastAt(int row) const;

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    QString m_filterText;
    std::vector<int> m_rows;  // keys
    RowKeys m_keys;
    QHash<int, int> m_rowOfKey;
    QHash<QUuid, int> m_counts;
    bool m_refreshingAll = false;
    QString m_statusText;
};

} // namespace zelto
