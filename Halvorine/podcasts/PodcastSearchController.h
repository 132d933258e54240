#pragma once

#include "library/Library.h"
#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"
#include "podcasts/PodcastSearchResult.h"
#include "podcasts/RSSParser.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zelto {

// The add-podcast sheet: a directory search that waits for a pause in the
// typing, a feed address to preview, a stack of preview pages and the
// subscription. Results of work that a newer search, a closed sheet or a
// destroyed controller made stale are dropped.
class PodcastSearchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString urlText READ urlText WRITE setUrlText NOTIFY urlTextChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QString searchFailure READ searchFailure NOTIFY searchFailureChanged)
    Q_PROPERTY(bool loadingURL READ loadingURL NOTIFY loadingURLChanged)
    Q_PROPERTY(QString urlError READ urlError NOTIFY urlErrorChanged)
    Q_PROPERTY(bool canPreview READ canPreview NOTIFY canPreviewChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pagesChanged)
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY pagesChanged)
    Q_PROPERTY(bool alreadySubscribed READ alreadySubscribed NOTIFY subscribedChanged)
    Q_PROPERTY(bool subscribing READ subscribing NOTIFY subscribingChanged)

public:
    enum class Mode { Search, Url };
    Q_ENUM(Mode)
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds kSearchPause{400};

    explicit PodcastSearchController(QObject *parent = nullptr);
    ~PodcastSearchController() override;

    // What the address pane says when a typed feed did not load: the advice
    // to check the address, then the cause, unless the cause gives that
    // advice itself. An empty cause: the advice alone.
    [[nodiscard]] static QString feedLoadFailure(const std::optional<RSSParser::ParseError> &error);

    // Tests pass a sleeper that returns when they say.
    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] const QString &urlText() const { return m_urlText; }
    void setUrlText(const QString &text);
    [[nodiscard]] QVariantList results() const;
    [[nodiscard]] const QList<PodcastSearchResult> &resultList() const { return m_results; }
    [[nodiscard]] bool searching() const { return m_searching; }
    // Why the last search brought nothing, in words; empty when it answered.
    [[nodiscard]] const QString &searchFailure() const { return m_searchFailure; }
    [[nodiscard]] bool loadingURL() const { return m_loadingURL; }
    [[nodiscard]] const QString &urlError() const { return m_urlError; }
    [[nodiscard]] bool canPreview() const;
    [[nodiscard]] int pageCount() const { return int(m_pages.size()); }
    // The top preview page: title, description, artworkSource, feedURL and
    // episodes (title, dateText), at most five.
    [[nodiscard]] QVariantMap preview() const;
    [[nodiscard]] bool alreadySubscribed() const;
    [[nodiscard]] bool subscribing() const { return m_subscribing; }

    // A tapped result: its feed is fetched and, when it parses, previewed.
    Q_INVOKABLE void previewResult(int index);
    // "Preview" for the typed address.
    Q_INVOKABLE void previewAddress();
    Q_INVOKABLE void back();
    // Subscribes to the top page's feed once, then asks to close.
    Q_INVOKABLE void subscribe();
    // The sheet went away: everything still running is dropped.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void libraryChanged();
    void modeChanged();
    void searchTextChanged();
    void urlTextChanged();
    void resultsChanged();
    void searchingChanged();
    void searchFailureChanged();
    void loadingURLChanged();
    void urlErrorChanged();
    void canPreviewChanged();
    void pagesChanged();
    void subscribedChanged();
    void subscribingChanged();
    void closeRequested();
    // The subscription failed; the words say why. The sheet closes all the same.
    void subscribeFailed(const QString &message);

private:
    struct Page
    {
        Podcast podcast;
        QList<Episode> episodes;
    };

    QCoro::Task<> runSearch(QString text, quint64 generation);
    QCoro::Task<> runResultPreview(QUrl feedURL);
    QCoro::Task<> runAddressPreview(QString text);
    QCoro::Task<> runSubscribe(QUrl feedURL);
    void setResults(QList<PodcastSearchResult> results);
    void setSearching(bool searching);
    void setSearchFailure(const QString &failure);
    void setLoadingURL(bool loading);
    void setUrlError(const QString &error);
    void push(Page page);

    QPointer<Library> m_library;
    Sleeper m_sleeper;
    Mode m_mode = Mode::Search;
    QString m_searchText;
    QString m_urlText;
    QList<PodcastSearchResult> m_results;
    bool m_searching = false;
    QString m_searchFailure;
    bool m_loadingURL = false;
    QString m_urlError;
    QList<Page> m_pages;
    bool m_subscribing = false;
    bool m_closed = false;
    quint64 m_searchGeneration = 0;
};

// Spaces and tabs off both ends; line breaks stay.
[[nodiscard]] QString trimHorizontalSpace(const QString &text);

} // namespace zelto
