#pragma once

#include "Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
template<typename T> class QPromise;

namespace zelto {

// The one HTTP client of the metadata services (MusicBrainz, Cover Art
// Archive, iTunes artwork). Plain GETs read whole into memory; MusicBrainz
// requests leave at least 1.1 s apart across the process; rate-limit replies
// and transient failures are retried. Lives on the GUI thread and never blocks.
class MetadataHTTPClient : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        QByteArray data;
        std::optional<QString> mimeType;  // media type of Content-Type, without parameters
    };

    // A send that got no HTTP answer (or one we refused to read).
    struct NetworkFailure
    {
        QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
        QString description;
        bool tooSlow = false;  // timed out while an answer was arriving
        // Why, as the end of a sentence ("the server didn’t answer").
        [[nodiscard]] QString cause() const;
    };

    class HTTPError : public Error
    {
    public:
        enum class Kind { serverError, network, notFound, rateLimited };

        static HTTPError serverError(int statusCode);
        static HTTPError network(NetworkFailure failure);
        static HTTPError notFound();
        static HTTPError rateLimited();

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] int statusCode() const { return m_statusCode; }
        [[nodiscard]] const NetworkFailure &underlying() const { return m_failure; }
        [[nodiscard]] QString message() const override;

    private:
        explicit HTTPError(Kind kind) : m_kind(kind) {}
        Kind m_kind;
        int m_statusCode = 0;
        NetworkFailure m_failure;
    };

    // Monotonic time since any fixed point, and a sleep on that clock. Tests
    // pass a fake pair so spacing and retry waits take no real time.
    using MonotonicClock = std::function<std::chrono::nanoseconds()>;
    using Sleeper = std::function<QCoro::Task<>(std::chrono::nanoseconds)>;

    struct Options
    {
        MonotonicClock clock;   // empty: std::chrono::steady_clock
        Sleeper sleep;          // empty: preciseSleep
        QString userAgent;      // empty: "Zelto/1.0 (<contact address>)"
        QString musicBrainzHost;  // empty: the host of the MusicBrainz base address
        std::chrono::milliseconds idleTimeout{30000};
        // The whole call, redirects and retries included: a server trickling
        // bytes would otherwise hold a call (and the host's queue) for as long
        // as it likes. Long enough for a full-size reply on a slow line.
        std::chrono::milliseconds totalTimeout{120000};
        qint64 maxBodyBytes = 20 * 1024 * 1024;
        int maxConnectionsPerHost = 2;
    };

    static constexpr std::chrono::milliseconds kMusicBrainzSpacing{1100};
    // Hops followed per request; a loop ends here as TooManyRedirectsError.
    static constexpr int kMaxRedirects = 10;

    explicit MetadataHTTPClient(QObject *parent = nullptr);
    explicit MetadataHTTPClient(Options options, QObject *parent = nullptr);
    ~MetadataHTTPClient() override;

    // The process-wide instance, made on first use on the GUI thread. It is
    // torn down when the application quits (or, without an event loop, when
    // the application object is destroyed), so its network thread never
    // outlives the application; calls still waiting then fail as cancelled.
    static MetadataHTTPClient &shared();
    static void destroyShared();

    // Throws HTTPError only.
    QCoro::Task<Response> get(QUrl url);
    QCoro::Task<QByteArray> getData(QUrl url);

    // Replaces clock and sleeper and forgets the MusicBrainz reservation, for
    // tests that drive the shared instance.
    void setTiming(MonotonicClock clock, Sleeper sleep);

    [[nodiscard]] static bool isMusicBrainzHost(const QUrl &url, const QString &musicBrainzHost);
    [[nodiscard]] static bool isFetchableScheme(const QUrl &url);
    // Only to http(s) with a host, and never from https down to http.
    [[nodiscard]] static bool isAllowedRedirect(const QUrl &from, const QUrl &to);
    // Sleeps at least the duration on the monotonic clock: a coarse Qt timer
    // may fire up to 5% early, which would break the MusicBrainz spacing.
    static QCoro::Task<> preciseSleep(std::chrono::nanoseconds duration);
    // The Retry-After wait: a bare decimal number of seconds, capped at 15;
    // anything unparsable waits 2 s, a value of 0 or below not at all.
    [[nodiscard]] static std::chrono::nanoseconds retryAfterDelay(const std::optional<QByteArray> &header);
    [[nodiscard]] static bool isTransient(QNetworkReply::NetworkError code);

private:
    struct Attempt;
    struct Hop;
    struct HostQueue
    {
        int active = 0;
        std::deque<std::shared_ptr<QPromise<void>>> waiting;
    };

    // The whole call's deadline, set when its first request leaves (waits for
    // a connection or a MusicBrainz slot do not count) and kept across retries.
    using CallDeadline = std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>>;

    // One attempt: the request and the redirects it leads to.
    QCoro::Task<Attempt> sendOnce(QUrl url, QString musicBrainzHost, CallDeadline deadline);
    // Whether a retry after waiting `delay` would still leave before the deadline.
    [[nodiscard]] static bool retryFits(const CallDeadline &deadline, std::chrono::nanoseconds delay);
    QCoro::Task<Hop> sendHop(QUrl url, std::chrono::steady_clock::time_point deadline, bool spaced);
    QCoro::Task<> acquireHost(QString key);
    void releaseHost(const QString &key);
    [[nodiscard]] std::chrono::nanoseconds reserveMusicBrainzSlot();
    [[nodiscard]] std::chrono::nanoseconds musicBrainzSendDelay() const;

    Options m_options;
    QNetworkAccessManager *m_manager = nullptr;
    std::optional<std::chrono::nanoseconds> m_nextAllowedMBRequest;  // absent: the distant past
    std::optional<std::chrono::nanoseconds> m_mbSentFloor;  // 1.1 s after the last request reached the wire
    QHash<QString, HostQueue> m_hosts;
    QSet<QNetworkReply *> m_inFlight;
    bool m_closing = false;  // being destroyed: new calls fail at once
};

} // namespace zelto
