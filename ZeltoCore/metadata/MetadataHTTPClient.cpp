#include "metadata/MetadataHTTPClient.h"

#include "BuildSettings.h"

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

#include <cmath>

namespace zelto {

Q_LOGGING_CATEGORY(lcMetadata, "zelto.metadata")

using namespace std::chrono_literals;

namespace {

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

QCoro::Task<> timerSleep(std::chrono::nanoseconds duration)
{
    co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(duration));
}

MetadataHTTPClient::NetworkFailure unsupportedURL()
{
    return {QNetworkReply::ProtocolUnknownError, QStringLiteral("unsupported URL")};
}

MetadataHTTPClient::NetworkFailure clientGone()
{
    return {QNetworkReply::OperationCanceledError, QStringLiteral("cancelled")};
}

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

struct MetadataHTTPClient::Attempt
{
    std::optional<NetworkFailure> failure;
    int status = 0;  // 0: not an HTTP reply
    QByteArray body;
    std::optional<QString> mimeType;
    std::optional<QByteArray> retryAfter;
};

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

QString MetadataHTTPClient::HTTPError::message() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("The service returned an error (HTTP %1).").arg(m_statusCode);
    case Kind::network:
        return m_failure.description;
    case Kind::notFound:
        return QStringLiteral("Not found.");
    case Kind::rateLimited:
        return QStringLiteral("The service is busy (rate limited). Try again in a moment.");
    }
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
    if (!m_options.clock)
        m_options.clock = steadyNow;
    if (!m_options.sleep)
        m_options.sleep = timerSleep;
    // Redirects are checked one by one: only http(s), never from https down to http.
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

MetadataHTTPClient::~MetadataHTTPClient() = default;

MetadataHTTPClient &MetadataHTTPClient::shared()
{
    static MetadataHTTPClient *const instance = [] {
        auto *client = new MetadataHTTPClient();
        if (auto *app = QCoreApplication::instance())
            client->moveToThread(app->thread());
        return client;
    }();
    return *instance;
}

void MetadataHTTPClient::setTiming(MonotonicClock clock, Sleeper sleep)
{
    m_options.clock = clock ? std::move(clock) : MonotonicClock(steadyNow);
    m_options.sleep = sleep ? std::move(sleep) : Sleeper(timerSleep);
    m_nextAllowedMBRequest.reset();
}

bool MetadataHTTPClient::isMusicBrainzHost(const QUrl &url, const QString &musicBrainzHost)
{
    const QString host = url.host().toLower();
    const QString wanted = musicBrainzHost.toLower();
    if (host.isEmpty() || wanted.isEmpty())
        return false;
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

bool MetadataHTTPClient::isFetchableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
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

QCoro::Task<MetadataHTTPClient::Attempt> MetadataHTTPClient::sendOnce(QUrl url)
{
    QPointer self(this);
    const QString key = hostKey(url);
    co_await acquireHost(key);
    if (!self)
        co_return Attempt{clientGone(), 0, {}, {}, {}};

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

    struct Flags
    {
        bool timedOut = false;
        bool tooLarge = false;
        bool badRedirect = false;
        QUrl current;
    };
    auto flags = std::make_shared<Flags>();
    flags->current = url;

    QNetworkRequest request(url);
    const QString userAgent = m_options.userAgent.isEmpty()
        ? QStringLiteral("Zelto/1.0 (%1)").arg(BuildSettings::contactAddress())
        : m_options.userAgent;
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply *reply = m_manager->get(request);
    const qint64 maxBody = m_options.maxBodyBytes;

    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(m_options.idleTimeout);
    connect(idle, &QTimer::timeout, reply, [reply, flags] {
        flags->timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, flags, idle, maxBody](qint64 received, qint64 total) {
        idle->start();
        if (received > maxBody || total > maxBody) {
            flags->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::redirected, reply, [reply, flags](const QUrl &target) {
        const bool downgrade = flags->current.scheme().toLower() == QLatin1String("https")
            && target.scheme().toLower() == QLatin1String("http");
        if (!isFetchableScheme(target) || downgrade) {
            flags->badRedirect = true;
            reply->abort();
            return;
        }
        flags->current = target;
        Q_EMIT reply->redirectAllowed();
    });
    idle->start();

    co_await reply;

    Attempt attempt;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (flags->timedOut) {
        attempt.failure = NetworkFailure{QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")};
    } else if (flags->tooLarge) {
        attempt.failure = NetworkFailure{QNetworkReply::UnknownContentError,
                                         QStringLiteral("The reply is larger than %1 bytes.").arg(maxBody)};
    } else if (flags->badRedirect) {
        attempt.failure = unsupportedURL();
    } else if (status.isValid() && isStatusReply(error, status.toInt())) {
        attempt.status = status.toInt();
        if (attempt.status >= 200 && attempt.status <= 299) {
            attempt.body = reply->readAll();
            attempt.mimeType = mediaType(reply->rawHeader("Content-Type"));
        }
        if (reply->hasRawHeader("Retry-After"))
            attempt.retryAfter = reply->rawHeader("Retry-After");
    } else if (error != QNetworkReply::NoError) {
        attempt.failure = NetworkFailure{error, reply->errorString()};
    } else {
        attempt.body = reply->readAll();
        attempt.mimeType = mediaType(reply->rawHeader("Content-Type"));
    }
    reply->deleteLater();
    co_return attempt;
}

QCoro::Task<MetadataHTTPClient::Response> MetadataHTTPClient::get(QUrl url)
{
    QPointer self(this);
    if (!url.isValid() || url.host().isEmpty() || !isFetchableScheme(url))
        throw HTTPError::network(unsupportedURL());

    const QString musicBrainzHost = m_options.musicBrainzHost.isEmpty()
        ? QUrl(BuildSettings::musicBrainzBase()).host()
        : m_options.musicBrainzHost;
    const bool spaced = isMusicBrainzHost(url, musicBrainzHost);

    // One counter for both kinds of retry: at most three sends per call.
    int attempt = 0;
    for (;;) {
        if (spaced) {
            const auto now = m_options.clock();
            const auto slot = m_nextAllowedMBRequest ? std::max(*m_nextAllowedMBRequest, now) : now;
            // Reserve before waiting, so callers arriving meanwhile queue behind this slot.
            m_nextAllowedMBRequest = slot + std::chrono::nanoseconds(kMusicBrainzSpacing);
            const auto delay = slot - now;
            if (delay > 0ns) {
                const Sleeper sleep = m_options.sleep;
                co_await sleep(delay);
                if (!self)
                    throw HTTPError::network(clientGone());
            }
        }

        const Attempt result = co_await sendOnce(url);
        if (!self)
            throw HTTPError::network(clientGone());

        if (result.failure) {
            if (attempt <= 1 && isTransient(result.failure->code)) {
                qCDebug(lcMetadata) << "retrying after" << result.failure->description;
                const Sleeper sleep = m_options.sleep;
                co_await sleep(std::chrono::seconds(attempt + 1));
                if (!self)
                    throw HTTPError::network(clientGone());
                ++attempt;
                continue;
            }
            throw HTTPError::network(*result.failure);
        }

        if (result.status == 0 || (result.status >= 200 && result.status <= 299))
            co_return Response{result.body, result.mimeType};
        if (result.status == 503 || result.status == 429) {
            if (attempt <= 1) {
                const auto wait = retryAfterDelay(result.retryAfter);
                if (wait > 0ns) {
                    const Sleeper sleep = m_options.sleep;
                    co_await sleep(wait);
                    if (!self)
                        throw HTTPError::network(clientGone());
                }
                ++attempt;
                continue;
            }
            throw HTTPError::rateLimited();
        }
        if (result.status == 404)
            throw HTTPError::notFound();
        throw HTTPError::serverError(result.status);
    }
}

QCoro::Task<QByteArray> MetadataHTTPClient::getData(QUrl url)
{
    const Response response = co_await get(std::move(url));
    co_return response.data;
}

} // namespace zelto
