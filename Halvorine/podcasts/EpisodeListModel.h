#pragma once

#include "library/Library.h"
#include "records/RecordChanges.h"
#include "podcasts/Podcast.h"
#include "podcasts/RowKeys.h"
#include "shell/WindowState.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace zelto {

// One podcast's episodes, newest first, narrowed by the list's filter, and
// the header above them. Rows follow the library by difference (marking an
// episode played changes one row, it never resets the list); download
// progress changes only the rows whose fraction moved.
class EpisodeListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(QString podcastId READ podcastId WRITE setPodcastId NOTIFY podcastChanged)
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(QString podcastTitle READ podcastTitle NOTIFY podcastChanged)
    Q_PROPERTY(QString artworkSource READ artworkSource NOTIFY podcastChanged)
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY updatedTextChanged)
    Q_PROPERTY(QString feedCutText READ feedCutText NOTIFY podcastChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY filterChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY filterChanged)

public:
    enum class Filter { All, Downloaded, Unplayed };
    Q_ENUM(Filter)
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DateRole,
        DurationRole,
        PlayedRole,
        FormRole,
        ProgressRole,
        TooltipRole,
    };
    Q_ENUM(Role)

    explicit EpisodeListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *state);
    [[nodiscard]] QString podcastId() const;
    void setPodcastId(const QString &id);
    // The podcast shown; the copy stands in when the library lost it.
    void setPodcast(const Podcast &podcast);
    [[nodiscard]] Filter filter() const { return m_filter; }
    void setFilter(Filter filter);

    [[nodiscard]] int count() const { return m_total; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] QString podcastTitle() const { return currentPodcast().title; }
    [[nodiscard]] QString artworkSource() const;
    [[nodiscard]] QString updatedText() const;
    // Said while the last fetch had to leave part of the feed out; else "".
    [[nodiscard]] QString feedCutText() const;
    [[nodiscard]] QString emptyTitle() const;
    [[nodiscard]] QString emptyDescription() const;

    [[nodiscard]] Podcast currentPodcast() const;
    [[nodiscard]] QUuid idAt(int row) const;
    Q_INVOKABLE int rowOf(const QString &episodeID) const;

    // Choosing a row: the window's selected episode becomes the library's
    // record of it (none when the library no longer holds it).
    Q_INVOKABLE void select(const QString &episodeID);
    Q_INVOKABLE void download(const QString &episodeID);
    Q_INVOKABLE void setPlayed(const QString &episodeID, bool played);
    Q_INVOKABLE void deleteDownload(const QString &episodeID);

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void libraryChanged();
    void windowStateChanged();
    void podcastChanged();
    void filterChanged();
    void countChanged();
    void updatedTextChanged();

private:
    void updateRows();
    void episodesChanged(const RecordChanges &changes);
    // Draws the changed episodes again where none of them enters, leaves or
    // moves in the list; false when the list must be worked out again.
    [[nodiscard]] bool changeInPlace(const QList<QUuid> &changed);
    void progressChanged();
    [[nodiscard]] bool keeps(const Episode &episode) const;
    [[nodiscard]] std::optional<double> fraction(const QUuid &id) const;

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    Podcast m_podcast;
    Filter m_filter = Filter::All;
    int m_total = 0;
    std::vector<int> m_rows;  // keys
    RowKeys m_keys;
    QHash<QUuid, int> m_rowOfId;
    std::vector<Date> m_dateOfKey;  // each shown episode's date, which places it
    QHash<QUuid, double> m_progress;  // as last published
    QTimer m_clockTick;
};

} // namespace zelto
