#pragma once

#include "library/Library.h"
#include "records/RecordChanges.h"
#include "podcasts/Podcast.h"
#include "podcasts/RowKeys.h"
#include "shell/WindowState.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace zelto {

// One podcast's episodes, newest first, narrowed by the list's filter, and
// the header above them. Rows follow the library by difference (marking an
// episode played changes one row, it never resets the list); download
// progress changes only the rows whose fraction moved.
//
// A large podcast's rows are sorted on a pool thread from a copy of the
// library's episodes and land by difference; until then `ready` is false and
// the rows of another podcast are never shown. After that a change of a few
// episodes is placed by binary search in the kept order, without reading the
// other episodes.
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
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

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
    ~EpisodeListModel() override;

    // Libraries of at most this many episodes are sorted at once, on the
    // window's thread; larger ones on a pool thread.
    static inline qsizetype sortHereLimit = 5000;
    // Rows are put in for at most this long before the window's other
    // events go first.
    static inline qint64 landingSliceMs = 4;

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
    // False while the rows are being sorted or put in.
    [[nodiscard]] bool ready() const { return !m_sorting; }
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

Q_SIGNALS:
    void libraryChanged();
    void windowStateChanged();
    void podcastChanged();
    void filterChanged();
    void countChanged();
    void updatedTextChanged();
    void readyChanged();

private:
    struct Order;
    // Publications not yet taken into the rows.
    struct Pending
    {
        QSet<QUuid> touched;
        QSet<QUuid> changed;
        // The podcast's episodes appended to the library, in stored order.
        QList<QUuid> appended;
        bool reordered = false;  // sorted again
    };

    // Sorts the podcast's episodes again, here or on a pool thread.
    void sortRows();
    struct Landing;
    // Turns the rows into the order's by removing and inserting runs of
    // rows, never by a reset; rows in the same relative order in both stay.
    void land(std::shared_ptr<Order> order);
    void continueLanding();
    // Drops a landing midway, its rows kept as they are.
    void stopLanding();
    void setSorting(bool sorting);
    void clearRows();
    void episodesChanged(const RecordChanges &changes);
    // Takes the pending publications into the rows one episode at a time;
    // sorts again when that cannot be done or would cost more.
    void applyPending();
    void redraw(const QSet<QUuid> &ids);
    void progressChanged();
    [[nodiscard]] bool keeps(const StoredEpisode &episode) const;
    [[nodiscard]] std::optional<double> fraction(const QUuid &id) const;
    // Whether the episode with key `a` is listed above the one with key `b`.
    [[nodiscard]] bool above(int a, int b) const;
    [[nodiscard]] int rowOfKey(int key) const;
    void setTotal(int total);

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    Podcast m_podcast;
    Filter m_filter = Filter::All;
    int m_total = 0;
    bool m_counted = false;  // m_total is the shown podcast's
    std::vector<int> m_rows;  // keys, in the order above()
    // While the rows change: the rows below m_rows, last first, so that no
    // removal or insertion moves the rows behind it.
    std::vector<int> m_passed;
    std::unique_ptr<Landing> m_landing;
    // Every episode of the podcast, and those that left it, by key.
    RowKeys m_keys;
    std::vector<Date> m_dateOfKey;  // the date that places it
    // Its place in stored order, which settles equal dates; -1: not the podcast's.
    std::vector<qint64> m_placeOfKey;
    std::vector<char> m_shownOfKey;
    qint64 m_nextPlace = 0;  // for an episode appended to the library
    Pending m_pending;
    QSet<QUuid> m_redraw;  // changed while a sort ran
    quint64 m_generation = 0;
    bool m_sorting = false;
    QHash<QUuid, double> m_progress;  // as last published
    QTimer m_clockTick;
};

} // namespace zelto
