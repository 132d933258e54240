/*
 * Implements the metadata HTTP client. get() checks the URL, then runs sendOnce attempts in a
 * loop, retrying transient failures and 429/503 replies within one shared call deadline. sendOnce
 * follows redirects hop by hop: for each hop it takes a per-host connection slot (a FIFO of
 * promises in m_hosts) and, for the MusicBrainz host, a spaced send slot, then calls sendHop.
 * sendHop issues a single GET with idle and total timers, reads the body in windows through
 * ReplyBody, and sorts the outcome into an Attempt. The client can be destroyed while calls are
 * suspended, so every resumption checks a QPointer and m_closing, and a call that finds either
 * ends as cancelled.
 */
#include "metadata/MetadataHTTPClient.h"

#include "BuildSettings.h"
#include "ErrorWords.h"
#include "platform/ReplyBody.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QFuture>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace zelto {

Q_LOGGING_CATEGORY(lcMetadata, "zelto.metadata")

using namespace std::chrono_literals;

namespace {

// Default clock: only differences between two readings mean anything, so it must not be mixed with
// another clock's values.
std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Adapts preciseSleep to the Sleeper signature so it can be the default in Options.
QCoro::Task<> timerSleep(std::chrono::nanoseconds duration)
{
    co_await MetadataHTTPClient::preciseSleep(duration);
}

// Failures the client makes itself carry Qt codes so that isTransient and cause() treat them like
// Qt's own; of these three only TimeoutError is retried.
MetadataHTTPClient::NetworkFailure unsupportedURL()
{
    return {QNetworkReply::ProtocolUnknownError, QStringLiteral("unsupported URL")};
}

MetadataHTTPClient::NetworkFailure clientGone()
{
    return {QNetworkReply::OperationCanceledError, QStringLiteral("cancelled")};
}

MetadataHTTPClient::NetworkFailure timedOut()
{
    return {QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")};
}

// How far Qt's network thread may read ahead of us: each readyRead then
// hands over at most this much.
constexpr qint64 kReadWindow = 256 * 1024;

// A reply with one of these statuses but no Location header is not followed; it stays a plain
// status reply.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Parented to the reply, so the reply's deleteLater takes the timer with it; calling start() again
// restarts the countdown.
QTimer *preciseTimer(QObject *parent, std::chrono::milliseconds interval)
{
    auto *timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(interval);
    return timer;
}

// Guarded by sharedMutex. sharedTornDown stays true after teardown, so a later shared() builds a
// client that is already closed.
std::mutex sharedMutex;
MetadataHTTPClient *sharedClient = nullptr;
bool sharedTornDown = false;

// Keeps only the media type, lowercased: "Text/HTML; charset=utf-8" gives "text/html". A missing
// or blank header gives nullopt.
std::optional<QString> mediaType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    if (type.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(type);
}

QString hostKey(const QUrl &url)
{
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(defaultPort));
}

// Qt reports an error status through an error code of its own (400 and 418
// as ProtocolInvalidOperationError, 407 as ProxyAuthenticationRequiredError);
// such a reply is still the service's answer. A 2xx reply counts only when its
// body arrived whole.
bool isStatusReply(QNetworkReply::NetworkError error, int status)
{
    // Qt numbers 201–299 as content errors (404 arrives as ContentNotFoundError) and 401–499 as
    // server errors (500 as InternalServerError). A 2xx that still carries an error falls through
    // to false and becomes a failure.
    if (error == QNetworkReply::NoError)
        return true;
    if (status >= 200 && status <= 299)
        return false;
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

} // namespace

// Outcome of one send after its redirects. get checks failure before status, so a 2xx whose body
// was refused counts as a failure.
struct MetadataHTTPClient::Attempt
{
    std::optional<NetworkFailure> failure;
    int status = 0;  // 0: not an HTTP reply
    QByteArray body;
    std::optional<QString> mimeType;
    std::optional<QByteArray> retryAfter;
};

// A Location that does not parse yields an empty QUrl here, which isAllowedRedirect then rejects.
struct MetadataHTTPClient::Hop
{
    Attempt attempt;
    std::optional<QUrl> redirect;  // where a redirect status with a Location points, resolved
};

// The constructor is private, so these factories are the only way to build an HTTPError; each sets
// only the field its kind's message reads.
MetadataHTTPClient::HTTPError MetadataHTTPClient::HTTPError::serverError(int statusCode)
{
    HTTPError error(Kind::serverError);
    error.m_statusCode = statusCode;
    return error;
}

MetadataHTTPClient::HTTPError MetadataHTTPClient::HTTPError::network(NetworkFailure failure)
{
    HTTPError error(Kind::network);
    error.m_failure = std::move(failure);
    return error;
}

MetadataHTTPClient::HTTPError MetadataHTTPClient::HTTPError::notFound()
{
    return HTTPError(Kind::notFound);
}

MetadataHTTPClient::HTTPError MetadataHTTPClient::HTTPError::rateLimited()
{
    return HTTPError(Kind::rateLimited);
}

QString MetadataHTTPClient::NetworkFailure::cause() const
{
    // When a timeout hit while bytes were arriving, the slow-answer wording replaces the one for
    // the error code.
    return tooSlow ? ErrorWords::slowAnswerCause() : ErrorWords::networkCause(code);
}

QString MetadataHTTPClient::HTTPError::message() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("The service returned an error (HTTP %1).").arg(m_statusCode);
    case Kind::network:
        // Qt's own text names addresses and its own terms; the log keeps it.
        return ErrorWords::sentence(m_failure.cause());
    case Kind::notFound:
        return QStringLiteral("Not found.");
    case Kind::rateLimited:
        return QStringLiteral("The service is busy (rate limited). Try again in a moment.");
    }
    // Reached only for a value outside Kind.
    return {};
}

MetadataHTTPClient::MetadataHTTPClient(QObject *parent)
    : MetadataHTTPClient(Options{}, parent)
{
}

MetadataHTTPClient::MetadataHTTPClient(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_manager(new QNetworkAccessManager(this))
{
    // Empty clock and sleep are filled in here, so later code calls them without checking.
    if (!m_options.clock)
        m_options.clock = steadyNow;
    if (!m_options.sleep)
        m_options.sleep = timerSleep;
    // Redirects are followed here, hop by hop: Qt's own handling ends a chain
    // of two or more with status 100 and an empty body.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MetadataHTTPClient::~MetadataHTTPClient()
{
    // Set first so that calls woken by the aborts and finished promises below see it and return
    // cancelled.
    m_closing = true;
    // Calls still waiting end as cancelled instead of hanging on a reply or a
    // connection slot that will never come.
    const auto replies = m_inFlight;
    // Loops over a copy, since a call woken by an abort may remove its reply from m_inFlight.
    for (QNetworkReply *reply : replies)
        reply->abort();
    for (HostQueue &queue : m_hosts) {
        // The queue is emptied before the turns finish, so a woken waiter cannot hand its slot on
        // to a sibling that is about to be woken too.
        const auto waiting = std::exchange(queue.waiting, {});
        for (const auto &turn : waiting)
            turn->finish();
    }
}

MetadataHTTPClient &MetadataHTTPClient::shared()
{
    // Moved to the application's thread so its manager and timers live on the GUI thread even when
    // another thread asks first. call_once installs the teardown hooks once, even if the instance
    // is later rebuilt.
    std::lock_guard lock(sharedMutex);
    if (!sharedClient) {
        sharedClient = new MetadataHTTPClient();
        if (auto *app = QCoreApplication::instance()) {
            sharedClient->moveToThread(app->thread());
            static std::once_flag hooked;
            std::call_once(hooked, [app] {
                QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { destroyShared(); });
                // An application that never runs its loop still calls these
                // first thing in its destructor.
                qAddPostRoutine([] { destroyShared(); });
            });
        }
        // Asked for again while the application goes down: a client that
        // sends nothing.
        sharedClient->m_closing = sharedTornDown;
    }
    return *sharedClient;
}

void MetadataHTTPClient::destroyShared()
{
    // The lock is released before the delete, because the destructor wakes calls that may call
    // shared() and would otherwise block on the same non-recursive mutex. A second call, after
    // aboutToQuit and then the post routine, finds a null client and deletes nothing.
    MetadataHTTPClient *client = nullptr;
    {
        std::lock_guard lock(sharedMutex);
        client = sharedClient;
        sharedTornDown = true;
    }
    // While it is destroyed the instance stays shared(), closed, so calls
    // woken by its destructor fail at once instead of making a new one.
    delete client;
    std::lock_guard lock(sharedMutex);
    if (sharedClient == client)
        sharedClient = nullptr;
}

void MetadataHTTPClient::setTiming(MonotonicClock clock, Sleeper sleep)
{
    // Both reservations are dropped because they lie on the old clock's timeline; compared with
    // the new clock they would give huge or negative waits.
    m_options.clock = clock ? std::move(clock) : MonotonicClock(steadyNow);
    m_options.sleep = sleep ? std::move(sleep) : Sleeper(timerSleep);
    m_nextAllowedMBRequest.reset();
    m_mbSentFloor.reset();
}

bool MetadataHTTPClient::isMusicBrainzHost(const QUrl &url, const QString &musicBrainzHost)
{
    const QString host = url.host().toLower();
    const QString wanted = musicBrainzHost.toLower();
    if (host.isEmpty() || wanted.isEmpty())
        return false;
    // The dot makes "beta.musicbrainz.org" match "musicbrainz.org" while "notmusicbrainz.org" does
    // not.
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

bool MetadataHTTPClient::isFetchableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool MetadataHTTPClient::isAllowedRedirect(const QUrl &from, const QUrl &to)
{
    const bool downgrade = from.scheme().toLower() == QLatin1String("https")
        && to.scheme().toLower() == QLatin1String("http");
    return to.isValid() && isFetchableScheme(to) && !to.host().isEmpty() && !downgrade;
}

QCoro::Task<> MetadataHTTPClient::preciseSleep(std::chrono::nanoseconds duration)
{
    // Example: with 2.3 ms left the timer is set for 3 ms. If it fires early, the loop sees time
    // still left and waits again.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0ns)
            co_return;
        // Even a precise timer counts whole milliseconds: round up and check again.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        co_await timer;
    }
}

std::chrono::nanoseconds MetadataHTTPClient::retryAfterDelay(const std::optional<QByteArray> &header)
{
    constexpr double fallback = 2.0;
    constexpr double cap = 15.0;
    double seconds = fallback;
    if (header && !header->isEmpty() && !std::isspace(uchar(header->front())) && !std::isspace(uchar(header->back()))) {
        bool ok = false;
        const double parsed = header->toDouble(&ok);
        if (ok && !std::isnan(parsed))
            seconds = parsed;
    }
    if (seconds > cap)  // also +infinity
        seconds = cap;
    if (seconds <= 0)   // also -infinity
        return 0ns;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

bool MetadataHTTPClient::isTransient(QNetworkReply::NetworkError code)
{
    // Only these codes are retried by get; every other failure ends the call at once.
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

QCoro::Task<> MetadataHTTPClient::acquireHost(QString key)
{
    HostQueue &queue = m_hosts[key];
    // Up to maxConnectionsPerHost calls run per host key, and the rest queue in order. m_hosts
    // entries are never removed.
    if (queue.active < m_options.maxConnectionsPerHost) {
        ++queue.active;
        co_return;
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    QFuture<void> granted = turn->future();
    queue.waiting.push_back(std::move(turn));
    co_await granted;  // releaseHost hands its slot straight to us
}

// With waiters queued, the slot passes straight to the oldest one and active stays at the cap;
// active only drops when nobody waits.
void MetadataHTTPClient::releaseHost(const QString &key)
{
    HostQueue &queue = m_hosts[key];
    if (!queue.waiting.empty()) {
        auto next = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        next->finish();
        return;
    }
    --queue.active;
}

std::chrono::nanoseconds MetadataHTTPClient::reserveMusicBrainzSlot()
{
    const auto now = m_options.clock();
    auto slot = m_nextAllowedMBRequest ? std::max(*m_nextAllowedMBRequest, now) : now;
    if (m_mbSentFloor)
        slot = std::max(slot, *m_mbSentFloor);
    m_nextAllowedMBRequest = slot + std::chrono::nanoseconds(kMusicBrainzSpacing);
    return slot - now;
}

std::chrono::nanoseconds MetadataHTTPClient::musicBrainzSendDelay() const
{
    // Rechecked after each sleep in sendOnce: a request that reached the wire during the sleep may
    // have raised the floor. Once the floor has passed, this returns 0.
    return m_mbSentFloor ? std::max(*m_mbSentFloor - m_options.clock(), std::chrono::nanoseconds(0)) : std::chrono::nanoseconds(0);
}

bool MetadataHTTPClient::retryFits(const CallDeadline &deadline, std::chrono::nanoseconds delay)
{
    // Before any request has left there is no deadline yet, so any wait fits.
    return !*deadline || std::chrono::steady_clock::now() + delay < **deadline;
}

// Each hop takes a connection slot for its own host, and the slot is released at the end of the
// loop body. A redirect to another host therefore queues again.
QCoro::Task<MetadataHTTPClient::Attempt> MetadataHTTPClient::sendOnce(QUrl url, QString musicBrainzHost,
                                                                       CallDeadline deadline)
{
    QPointer self(this);
    QUrl current = std::move(url);
    for (int hop = 0;; ++hop) {
        const QString key = hostKey(current);
        // Each hop to the rate-limited host takes a slot of its own: the
        // service counts every request it receives, redirects included.
        const bool spaced = isMusicBrainzHost(current, musicBrainzHost);
        co_await acquireHost(key);
        if (!self || m_closing)
            co_return Attempt{clientGone(), 0, {}, {}, {}};

        // Releases the slot on every exit from the hop, including co_return. The QPointer avoids
        // calling into a destroyed client.
        struct SlotGuard
        {
            QPointer<MetadataHTTPClient> client;
            QString key;
            ~SlotGuard()
            {
                if (client)
                    client->releaseHost(key);
            }
        } slot{self, key};

        // The slot is taken once a connection is ours, right before the
        // send: taken earlier, requests queued for a connection would all
        // leave together when one frees.
        if (spaced) {
            // A request that reached the wire later than its slot pushes the
            // next one back: the service counts the gap between arrivals.
            for (auto delay = reserveMusicBrainzSlot(); delay > 0ns; delay = musicBrainzSendDelay()) {
                const Sleeper sleep = m_options.sleep;
                auto pause = sleep(delay);
                co_await std::move(pause);
                if (!self || m_closing)
                    co_return Attempt{clientGone(), 0, {}, {}, {}};
            }
        }
        // The deadline starts only now, so time spent queued for a connection or a MusicBrainz
        // slot is not counted.
        if (!*deadline)
            *deadline = std::chrono::steady_clock::now() + m_options.totalTimeout;

        auto sending = sendHop(current, **deadline, spaced);
        Hop result = co_await std::move(sending);
        if (!self || m_closing)
            co_return Attempt{clientGone(), 0, {}, {}, {}};
        if (!result.redirect)
            co_return std::move(result.attempt);
        // hop counts from 0, so ten redirects are followed and the eleventh ends the attempt.
        if (hop >= kMaxRedirects)
            co_return Attempt{NetworkFailure{QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects.")},
                              0, {}, {}, {}};
        // Covers a target that does not parse, is not http(s), has no host, or moves from https to
        // http.
        if (!isAllowedRedirect(current, *result.redirect))
            co_return Attempt{unsupportedURL(), 0, {}, {}, {}};
        current = *result.redirect;
    }
}

QCoro::Task<MetadataHTTPClient::Hop> MetadataHTTPClient::sendHop(QUrl url, std::chrono::steady_clock::time_point deadline,
                                                                 bool spaced)
{
    QPointer self(this);
    // Rounded up to whole milliseconds; when nothing is left, no request is sent at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms)
        co_return Hop{Attempt{timedOut(), 0, {}, {}, {}}, {}};

    // Shared because the lambdas connected to the reply hold it for as long as the reply lives.
    struct Flags
    {
        bool timedOut = false;
        bool tooLarge = false;
        bool answering = false;  // headers or body bytes came
    };
    auto flags = std::make_shared<Flags>();

    QNetworkRequest request(url);
    const QString userAgent = m_options.userAgent.isEmpty()
        ? QStringLiteral("Zelto/1.0 (%1)").arg(BuildSettings::contactAddress())
        : m_options.userAgent;
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    // Set on the request as well, so this request is never followed by Qt no matter what the
    // manager's default is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", ReplyBody::acceptedEncodings());

    QNetworkReply *reply = m_manager->get(request);
    m_inFlight.insert(reply);
    const qint64 maxBody = m_options.maxBodyBytes;
    // Read whole at the end, the join of Qt's buffered pieces would hold the
    // GUI thread for as long as it takes to copy the whole reply.
    reply->setReadBufferSize(kReadWindow);
    auto body = std::make_shared<QByteArray>();
    auto reader = std::make_shared<ReplyBody>(maxBody);
    auto outcome = std::make_shared<ReplyBody::Outcome>(ReplyBody::Outcome::ok);
    // Once take reports anything but ok, no more bytes are read; the first failing outcome is the
    // one kept.
    const auto take = [reply, body, reader, outcome] {
        if (*outcome == ReplyBody::Outcome::ok)
            *outcome = reader->take(reply, *body);
    };
    connect(reply, &QNetworkReply::readyRead, reply, [reply, take, outcome] {
        take();
        // From the event loop: Qt reports an error twice when a reply is
        // aborted inside its own readyRead.
        if (*outcome != ReplyBody::Outcome::ok)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // Why a body that came was refused: the words tell a damaged one from
    // one too large, and a compressed one cut short is no answer.
    const auto bodyFailure = [reply, reader, outcome, maxBody]() -> std::optional<NetworkFailure> {
        switch (*outcome) {
        case ReplyBody::Outcome::ok:
            break;
        case ReplyBody::Outcome::damaged:
            return NetworkFailure{QNetworkReply::ProtocolFailure, QStringLiteral("The compressed reply is damaged.")};
        case ReplyBody::Outcome::tooLarge:
            return NetworkFailure{QNetworkReply::UnknownContentError,
                                  QStringLiteral("The reply is larger than %1 bytes.").arg(maxBody)};
        case ReplyBody::Outcome::unsupportedEncoding:
            return NetworkFailure{QNetworkReply::UnknownServerError, QStringLiteral("The reply came in an encoding not asked for.")};
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!reader->ended() || (length.isValid() && length.toLongLong() != reader->received()))
            return NetworkFailure{QNetworkReply::RemoteHostClosedError, QStringLiteral("The reply ended early.")};
        return std::nullopt;
    };

    // Both timers abort the same way. The abort surfaces as OperationCanceledError, so the flag is
    // what marks it as a timeout.
    const auto timeOut = [reply, flags] {
        flags->timedOut = true;
        reply->abort();
    };
    // The idle timer restarts on headers and on every progress report; the total timer is fixed at
    // the call's remaining time.
    QTimer *idle = preciseTimer(reply, m_options.idleTimeout);
    QTimer *total = preciseTimer(reply, left);
    connect(idle, &QTimer::timeout, reply, timeOut);
    connect(total, &QTimer::timeout, reply, timeOut);
    connect(reply, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::metaDataChanged, reply, [flags] { flags->answering = true; });
    // Qt reports totalBytes as -1 when the size is unknown, so an early abort needs a declared
    // length or a received count above the limit.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, flags, idle, maxBody](qint64 received, qint64 totalBytes) {
        idle->start();
        flags->answering = flags->answering || received > 0;
        if (received > maxBody || totalBytes > maxBody) {
            flags->tooLarge = true;
            reply->abort();
        }
    });
    if (spaced) {
        // The floor is measured from when the request actually left, on the configured clock. The
        // connection is tied to this, so it ends with the client.
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            const auto floor = m_options.clock() + std::chrono::nanoseconds(kMusicBrainzSpacing);
            m_mbSentFloor = m_mbSentFloor ? std::max(*m_mbSentFloor, floor) : floor;
        });
    }
    idle->start();
    total->start();

    co_await reply;
    // Without a client there is nothing to report to; the reply goes with the manager, which is
    // the client's child.
    if (!self)
        co_return Hop{Attempt{clientGone(), 0, {}, {}, {}}, {}};
    m_inFlight.remove(reply);

    Hop hop;
    Attempt &attempt = hop.attempt;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Order matters: a timeout or an over-size abort also shows as a cancelled error, so the flags
    // are checked before Qt's error code.
    if (flags->timedOut) {
        attempt.failure = timedOut();
        // A server that answers a byte now and then is there, but too slow.
        attempt.failure->tooSlow = flags->answering;
    } else if (*outcome != ReplyBody::Outcome::ok) {
        attempt.failure = bodyFailure();
    } else if (flags->tooLarge) {
        attempt.failure = NetworkFailure{QNetworkReply::UnknownContentError,
                                         QStringLiteral("The reply is larger than %1 bytes.").arg(maxBody)};
    } else if (status.isValid() && isStatusReply(error, status.toInt())) {
        attempt.status = status.toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (isRedirectStatus(attempt.status) && !location.isEmpty()) {
            const QUrl target = QUrl::fromEncoded(location);
            // A relative Location is resolved against this hop's URL.
            hop.redirect = target.isValid() ? url.resolved(target) : QUrl();
        } else if (attempt.status >= 200 && attempt.status <= 299) {
            // Drains the bytes still buffered before checking that the body ended and matched
            // Content-Length.
            take();
            attempt.failure = bodyFailure();
            if (!attempt.failure) {
                attempt.body = std::exchange(*body, {});
                attempt.mimeType = mediaType(reply->rawHeader("Content-Type"));
            }
        }
        // Kept for any status reply; get reads it only for 429 and 503.
        if (reply->hasRawHeader("Retry-After"))
            attempt.retryAfter = reply->rawHeader("Retry-After");
    } else if (error != QNetworkReply::NoError) {
        attempt.failure = NetworkFailure{error, reply->errorString()};
    } else {
        take();
        attempt.failure = bodyFailure();
        if (!attempt.failure) {
            attempt.body = std::exchange(*body, {});
            attempt.mimeType = mediaType(reply->rawHeader("Content-Type"));
        }
    }
    // Deleted from the event loop, and its timers go with it.
    reply->deleteLater();
    co_return hop;
}

QCoro::Task<MetadataHTTPClient::Response> MetadataHTTPClient::get(QUrl url)
{
    QPointer self(this);
    if (m_closing)
        throw HTTPError::network(clientGone());
    // Bad input is refused before any slot is taken or anything is sent.
    if (!url.isValid() || url.host().isEmpty() || !isFetchableScheme(url))
        throw HTTPError::network(unsupportedURL());

    const QString musicBrainzHost = m_options.musicBrainzHost.isEmpty()
        ? QUrl(BuildSettings::musicBrainzBase()).host()
        : m_options.musicBrainzHost;

    // One counter for both kinds of retry: at most three sends per call.
    int attempt = 0;
    // Shared with every sendOnce, so all retries and redirects draw on one total timeout.
    const auto deadline = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    for (;;) {
        // Named tasks: g++ 12 destroys a temporary of a co_await expression
        // twice when the coroutine throws afterwards.
        auto sending = sendOnce(url, musicBrainzHost, deadline);
        const Attempt result = co_await std::move(sending);
        if (!self || m_closing)
            throw HTTPError::network(clientGone());

        if (result.failure) {
            // The waits grow from 1 s on the first retry to 2 s on the second, and a third failure
            // is thrown. No wait is started that would run past the deadline.
            if (attempt <= 1 && isTransient(result.failure->code) && retryFits(deadline, std::chrono::seconds(attempt + 1))) {
                qCDebug(lcMetadata) << "retrying after" << result.failure->description;
                const Sleeper sleep = m_options.sleep;  // a copy: setTiming may replace it meanwhile
                auto pause = sleep(std::chrono::seconds(attempt + 1));
                co_await std::move(pause);
                if (!self || m_closing)
                    throw HTTPError::network(clientGone());
                ++attempt;
                continue;
            }
            // The window says it in words; Qt's own description is kept here.
            qCInfo(lcMetadata).noquote() << "GET" << url.toDisplayString() << "failed:" << result.failure->description;
            throw HTTPError::network(*result.failure);
        }

        // Status 0 with no failure is a reply without an HTTP status; its body is returned as is.
        if (result.status == 0 || (result.status >= 200 && result.status <= 299))
            co_return Response{result.body, result.mimeType};
        // Shares the retry counter with transient failures. A Retry-After of 0 retries at once,
        // with no sleep.
        if (result.status == 503 || result.status == 429) {
            const auto delay = retryAfterDelay(result.retryAfter);
            if (attempt <= 1 && retryFits(deadline, delay)) {
                if (delay > 0ns) {
                    const Sleeper sleep = m_options.sleep;
                    auto pause = sleep(delay);
                    co_await std::move(pause);
                    if (!self || m_closing)
                        throw HTTPError::network(clientGone());
                }
                ++attempt;
                continue;
            }
            throw HTTPError::rateLimited();
        }
        if (result.status == 404)
            throw HTTPError::notFound();
        qCInfo(lcMetadata).noquote() << "GET" << url.toDisplayString() << "answered HTTP" << result.status;
        throw HTTPError::serverError(result.status);
    }
}

// Drops the media type; any HTTPError from get passes through unchanged.
QCoro::Task<QByteArray> MetadataHTTPClient::getData(QUrl url)
{
    const Response response = co_await get(std::move(url));
    co_return response.data;
}

} // namespace zelto
