#include "podcasts/PodcastNetwork.h"

#include "platform/ContentDecoder.h"
#include "platform/FileError.h"
#include "platform/ReplyBody.h"
#include "platform/SafeFileWriter.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace zelto {

namespace {

constexpr qint64 kProgressIntervalMs = 100;
// How far Qt's HTTP thread may read ahead of a download. Every time it
// fills, the two threads wait on each other; at 512 KiB that happened
// 2,000 times a GB, each a wake-up that costs milliseconds on a busy
// machine. Larger windows spill out of the allocator's heap and fault
// in fresh pages for every chunk.
constexpr qint64 kDownloadWindow = 8 * 1024 * 1024;
// What the network thread copies out and writes at a time: small enough to
// stay in the CPU's cache between the copy and the write.
constexpr qint64 kDownloadChunk = 512 * 1024;
// How far Qt may read ahead of a feed fetch, which drains its reply into the
// body at every readyRead.
constexpr qint64 kFetchWindow = 1024 * 1024;
// A body fetched in pieces comes in pieces of this size: above the largest
// size below which glibc's malloc may keep a freed block in its heap
// (32 MiB), so each piece goes back to the system as soon as it is let go.
constexpr qsizetype kFetchPiece = 33 * 1024 * 1024;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// What a reply's end means, whichever kind of transfer it was.
struct ReplyFlags
{
    bool timedOut = false;
    bool tooSlow = false;
    bool tooLarge = false;
    qint64 limit = 0;
};

std::optional<TransferFailure> failureOf(QNetworkReply *reply, const ReplyFlags &flags)
{
    if (flags.tooSlow)
        return TransferFailure{QNetworkReply::TimeoutError, QStringLiteral("The transfer was too slow."), 0,
                               TransferFailure::Limit::rate};
    if (flags.timedOut)
        return TransferFailure{QNetworkReply::TimeoutError, QStringLiteral("The request timed out."), 0};
    if (flags.tooLarge)
        return TransferFailure{QNetworkReply::UnknownContentError,
                               QStringLiteral("The reply is larger than %1 bytes.").arg(flags.limit), 0,
                               TransferFailure::Limit::size};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt turns error statuses into error codes of its own; such a reply is
    // still an answer, and its status decides.
    if (reply->error() != QNetworkReply::NoError && !(status.isValid() && !isSuccess(status.toInt()))) {
        return TransferFailure{reply->error(), reply->errorString(), 0};
    }
    if (!status.isValid())
        return TransferFailure{QNetworkReply::UnknownServerError, QStringLiteral("No HTTP answer."), 0};
    return std::nullopt;
}

// Qt can end a body cut short by the server as a success: the length it
// announced is checked here, against the bytes as they came (before decoding).
bool isShort(QNetworkReply *reply, qint64 received)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && received != length.toLongLong();
}

TransferFailure connectionLost()
{
    return {QNetworkReply::RemoteHostClosedError, QStringLiteral("The connection closed before the whole body arrived."), 0};
}

TransferFailure damagedBody()
{
    return {QNetworkReply::ProtocolFailure, QStringLiteral("The compressed body is damaged."), 0};
}

TransferFailure unpacksTooLarge()
{
    return {QNetworkReply::UnknownContentError, QStringLiteral("The body unpacks to far more than was sent."), 0,
            TransferFailure::Limit::uncompressedSize};
}

TransferFailure unsupportedEncoding()
{
    return {QNetworkReply::UnknownServerError, QStringLiteral("The body came in an encoding not asked for."), 0};
}

TransferFailure partialContent(int status)
{
    return {QNetworkReply::ProtocolFailure, QStringLiteral("The server answered HTTP %1 to a request for the whole body.").arg(status),
            status, TransferFailure::Limit::none, TransferFailure::Refusal::partialContent};
}

TransferFailure webPage()
{
    return {QNetworkReply::UnknownContentError, QStringLiteral("The body is a web page."), 0, TransferFailure::Limit::none,
            TransferFailure::Refusal::webPage};
}

TransferFailure emptyBody()
{
    return {QNetworkReply::UnknownContentError, QStringLiteral("The body is empty."), 0, TransferFailure::Limit::none,
            TransferFailure::Refusal::emptyBody};
}

// The complete length a 206's Content-Range says the body is, when its range
// is the whole of it ("bytes 0-399999/400000"); -1 otherwise.
qint64 wholeRangeLength(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith("bytes "))
        return -1;
    const QList<QByteArray> parts = value.mid(6).trimmed().split('/');
    if (parts.size() != 2)
        return -1;
    const QList<QByteArray> range = parts[0].split('-');
    bool okFirst = false;
    bool okLast = false;
    bool okLength = false;
    if (range.size() != 2)
        return -1;
    const qint64 first = range[0].toLongLong(&okFirst);
    const qint64 last = range[1].toLongLong(&okLast);
    const qint64 length = parts[1].toLongLong(&okLength);
    if (!okFirst || !okLast || !okLength || first != 0 || length < 1 || last != length - 1)
        return -1;
    return length;
}

// A Content-Type that declares a web page, whatever its parameters.
bool declaresWebPage(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "text/html" || type == "application/xhtml+xml";
}

// Aborted from the event loop: Qt reports an error twice when a reply is
// aborted inside its own readyRead.
void stopSoon(QNetworkReply *reply)
{
    reply->readAll();
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

} // namespace

class PodcastNetwork::Worker : public QObject
{
public:
    explicit Worker(PodcastNetwork *owner) : m_owner(owner) { }

    void fetch(QUrl url, QByteArray userAgent, qint64 maxBytes, BodyForm form,
               std::shared_ptr<QPromise<FetchResult>> promise)
    {
        auto transfer = std::make_shared<Transfer>();
        transfer->url = std::move(url);
        transfer->userAgent = std::move(userAgent);
        transfer->flags.limit = maxBytes;
        transfer->deadline = QDeadlineTimer(m_owner->options().fetchDeadline, Qt::PreciseTimer);
        transfer->onProgress = [transfer = transfer.get(), maxBytes](QNetworkReply *reply, qint64 received, qint64 total) {
            if (received > maxBytes || total > maxBytes) {
                transfer->flags.tooLarge = true;
                reply->abort();
            }
        };
        // Read whole at the end, Qt's buffer and a joined copy of it would
        // both be held, twice the body at its peak.
        transfer->readBufferSize = kFetchWindow;
        transfer->acceptEncoding = ReplyBody::acceptedEncodings();
        auto body = std::make_shared<QByteArray>();
        auto pieces = std::make_shared<QList<QByteArray>>();
        auto reader = std::make_shared<std::optional<ReplyBody>>();
        auto outcome = std::make_shared<ReplyBody::Outcome>(ReplyBody::Outcome::ok);
        const auto take = [body, pieces, maxBytes, form, reader, outcome](QNetworkReply *reply) {
            if (*outcome != ReplyBody::Outcome::ok)
                return;
            if (!*reader)
                reader->emplace(maxBytes);  // a redirect's body was never taken
            *outcome = form == BodyForm::pieces ? (*reader)->take(reply, *pieces, kFetchPiece)
                                                : (*reader)->take(reply, *body);
        };
        transfer->onReadyRead = [take, outcome](QNetworkReply *reply) {
            take(reply);
            if (*outcome != ReplyBody::Outcome::ok)
                stopSoon(reply);
        };
        transfer->onFinished = [promise, body, pieces, take, reader, outcome,
                                transfer = transfer.get()](QNetworkReply *reply, std::optional<TransferFailure> failure) {
            if (!failure)
                take(reply);
            switch (*outcome) {
            case ReplyBody::Outcome::ok:
                break;
            case ReplyBody::Outcome::damaged:
                failure = damagedBody();
                break;
            case ReplyBody::Outcome::tooLarge:
                failure = TransferFailure{QNetworkReply::UnknownContentError,
                                          QStringLiteral("The reply is larger than %1 bytes.").arg(transfer->flags.limit), 0,
                                          *reader && (*reader)->encoded() ? TransferFailure::Limit::uncompressedSize
                                                                          : TransferFailure::Limit::size};
                break;
            case ReplyBody::Outcome::unsupportedEncoding:
                failure = unsupportedEncoding();
                break;
            }
            if (!failure && *reader && (!(*reader)->ended() || isShort(reply, (*reader)->received())))
                failure = connectionLost();
            if (failure) {
                promise->addResult(FetchResult(*failure));
            } else {
                promise->addResult(FetchResult(Fetched{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                                       std::exchange(*body, {}), transfer->url,
                                                       std::exchange(*pieces, {})}));
            }
            promise->finish();
        };
        send(transfer);
    }

    void download(QUrl url, QString destination, QString temporaryName, ProgressFn progress,
                  std::shared_ptr<QPromise<DownloadResult>> promise)
    {
        struct Sink
        {
            Sink(QString destination, QString temporaryName) : writer(std::move(destination), std::move(temporaryName))
            {
                // The disk catches up while the network is waited for.
                writer.setSyncsWhileWriting(true);
            }
            SafeFileWriter writer;
            bool opened = false;
            bool stopped = false;
            int status = 0;
            qint64 wholeRange = -1;  // a 206's complete length, when its range is all of it
            bool mayBeWebPage = false;  // declared one; its first byte tells
            qint64 written = 0;  // decoded
            std::optional<FileFailure> fileFailure;
            std::optional<TransferFailure> bodyFailure;
            std::unique_ptr<ContentDecoder> decoder;
            QElapsedTimer sinceReport;
            qint64 received = 0;  // as sent, before decoding
            qint64 total = 0;
            QTimer *reportTimer = nullptr;
            QByteArray buffer;
        };
        auto sink = std::make_shared<Sink>(destination, temporaryName);
        auto transfer = std::make_shared<Transfer>();
        transfer->url = std::move(url);
        transfer->readBufferSize = kDownloadWindow;
        transfer->checksRate = true;
        // Audio is compressed already, and Qt's decoding of a compressed body
        // hides a body cut short. A server that compresses anyway is decoded
        // here, where an early end shows.
        transfer->acceptEncoding = "identity";

        // Nothing is written for an answer that is not a success: an error
        // page never becomes an episode.
        const auto ensureOpen = [sink](QNetworkReply *reply) -> bool {
            if (sink->opened)
                return true;
            sink->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (sink->status == 206) {
                // A range that is the whole file is the whole episode.
                sink->wholeRange = wholeRangeLength(reply->rawHeader("Content-Range"));
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (sink->wholeRange < 0 || (length.isValid() && length.toLongLong() != sink->wholeRange)) {
                    sink->bodyFailure = partialContent(sink->status);
                    return false;
                }
            } else if (sink->status != 200) {
                return false;
            }
            sink->mayBeWebPage = declaresWebPage(reply->rawHeader("Content-Type"));
            const auto encoding = ContentDecoder::encodingOf(reply->rawHeader("Content-Encoding"));
            if (encoding == ContentDecoder::Encoding::unsupported) {
                sink->bodyFailure = unsupportedEncoding();
                return false;
            }
            sink->decoder = std::make_unique<ContentDecoder>(encoding);
            try {
                sink->writer.open();
            } catch (const FileError &e) {
                sink->fileFailure = FileFailure{e.errnoValue(), e.path()};
                return false;
            }
            sink->opened = true;
            return true;
        };
        // At most one report per interval; the newest is sent when the
        // interval is over, so a transfer that pauses still shows how far it
        // came. Counted here: Qt's own progress signal is choked and may
        // stay silent while a body pauses. Only a Content-Length announces a total.
        std::function<void()> report;
        if (progress) {
            sink->reportTimer = new QTimer(this);
            sink->reportTimer->setSingleShot(true);
            connect(sink->reportTimer, &QTimer::timeout, this, [sink, progress] {
                sink->sinceReport.restart();
                progress(sink->received, sink->total);
            });
            report = [sink, progress] {
                if (sink->reportTimer->isActive())
                    return;
                const qint64 waited = sink->sinceReport.isValid() ? sink->sinceReport.elapsed() : kProgressIntervalMs;
                if (waited >= kProgressIntervalMs) {
                    sink->sinceReport.restart();
                    progress(sink->received, sink->total);
                } else {
                    sink->reportTimer->start(int(kProgressIntervalMs - waited));
                }
            };
        }
        transfer->onReadyRead = [sink, ensureOpen, report](QNetworkReply *reply) {
            if (sink->stopped || !ensureOpen(reply)) {
                sink->stopped = true;
                stopSoon(reply);
                return;
            }
            // Read in pieces into one buffer kept for the whole transfer:
            // readAll() joins whatever piled up into a fresh array, and the
            // faults of fresh pages cost more than the copy.
            if (sink->buffer.isEmpty())
                sink->buffer.resize(kDownloadChunk);
            const auto write = [sink](const char *data, qint64 size) {
                // A page saying the episode is gone, or a login, where audio was asked for.
                for (qint64 i = 0; sink->mayBeWebPage && i < size; ++i) {
                    const auto byte = static_cast<unsigned char>(data[i]);
                    if (byte == '<') {
                        sink->bodyFailure = webPage();
                        return false;
                    }
                    // Byte-order marks and the zero bytes of UTF-16 and UTF-32 hide the "<" too.
                    const bool blankOrMark = byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'
                        || byte == 0xEF || byte == 0xBB || byte == 0xBF || byte == 0xFE || byte == 0xFF
                        || byte == 0x00;
                    if (!blankOrMark)
                        sink->mayBeWebPage = false;
                }
                if (sink->writer.write(data, size) == size) {
                    sink->written += size;
                    return true;
                }
                sink->fileFailure = FileFailure{sink->writer.writeErrno() ? sink->writer.writeErrno() : EIO,
                                                sink->writer.path()};
                return false;
            };
            for (;;) {
                const qint64 n = reply->read(sink->buffer.data(), sink->buffer.size());
                if (n <= 0)
                    break;
                sink->received += n;
                const auto decoded = sink->decoder->decode(QByteArrayView(sink->buffer.constData(), n), write);
                if (decoded == ContentDecoder::Result::ok)
                    continue;
                // A web page is said by the sink already.
                if (!sink->bodyFailure && decoded == ContentDecoder::Result::damaged)
                    sink->bodyFailure = damagedBody();
                else if (!sink->bodyFailure && decoded == ContentDecoder::Result::tooLarge)
                    sink->bodyFailure = unpacksTooLarge();
                sink->stopped = true;
                stopSoon(reply);
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            sink->total = length.isValid() ? length.toLongLong() : 0;
            if (report)
                report();
        };
        transfer->onFinished = [sink, promise, ensureOpen](QNetworkReply *reply, std::optional<TransferFailure> failure) {
            if (sink->reportTimer) {
                sink->reportTimer->stop();
                sink->reportTimer->deleteLater();
                sink->reportTimer = nullptr;
            }
            DownloadResult result = TransferFailure{};
            if (sink->fileFailure) {
                result = *sink->fileFailure;
            } else if (sink->bodyFailure) {
                result = *sink->bodyFailure;
            } else if (!sink->opened && sink->status > 200 && sink->status <= 299) {
                // Stopped at its first bytes: the abort is no cause.
                result = TransferFailure{QNetworkReply::ProtocolFailure,
                                         QStringLiteral("The server answered HTTP %1.").arg(sink->status), sink->status};
            } else if (failure) {
                result = *failure;
            } else if (!ensureOpen(reply)) {
                // An empty success body opens here; a failure status ends here.
                if (sink->fileFailure)
                    result = *sink->fileFailure;
                else if (sink->bodyFailure)
                    result = *sink->bodyFailure;
                else
                    result = TransferFailure{QNetworkReply::ProtocolFailure,
                                             QStringLiteral("The server answered HTTP %1.").arg(sink->status),
                                             sink->status};
            } else if (isShort(reply, sink->received) || !sink->decoder->ended()
                       || (sink->wholeRange >= 0 && sink->received != sink->wholeRange)) {
                result = connectionLost();
            } else if (sink->written == 0) {
                // Nothing to play is no episode.
                result = emptyBody();
            } else {
                try {
                    sink->writer.commit();
                    result = sink->writer.path();
                } catch (const FileError &e) {
                    result = FileFailure{e.errnoValue(), e.path()};
                }
            }
            if (!std::holds_alternative<QString>(result))
                sink->writer.discard();
            promise->addResult(std::move(result));
            promise->finish();
        };
        send(transfer);
    }

private:
    // One logical GET across its redirects, which are followed here one by
    // one (Qt's own following loses the body after two hops).
    struct Transfer
    {
        QUrl url;
        QByteArray userAgent;
        QByteArray acceptEncoding;  // empty: Qt asks for compression and decodes
        // 0: unbounded, for bodies read whole at the end. A download drains
        // its reply at every readyRead and runs several times faster with a
        // bounded buffer than with Qt's unbounded default.
        qint64 readBufferSize = 0;
        int hops = 0;
        std::optional<QDeadlineTimer> deadline;  // across redirects
        bool checksRate = false;
        ReplyFlags flags;
        std::function<void(QNetworkReply *)> onReadyRead;
        std::function<void(QNetworkReply *, qint64, qint64)> onProgress;
        std::function<void(QNetworkReply *, std::optional<TransferFailure>)> onFinished;
    };

    static constexpr int kMaxRedirects = 16;

    static bool isRedirect(QNetworkReply *reply)
    {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            && reply->hasRawHeader("Location");
    }

    void send(std::shared_ptr<Transfer> transfer)
    {
        if (!m_manager)
            m_manager = new QNetworkAccessManager(this);
        QNetworkRequest request(transfer->url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!transfer->userAgent.isEmpty())
            request.setRawHeader("User-Agent", transfer->userAgent);
        if (!transfer->acceptEncoding.isEmpty())
            request.setRawHeader("Accept-Encoding", transfer->acceptEncoding);
        QNetworkReply *reply = m_manager->get(request);
        reply->setReadBufferSize(transfer->readBufferSize);
        Transfer *t = transfer.get();
        auto received = std::make_shared<qint64>(0);
        auto answering = std::make_shared<bool>(false);
        const Options options = m_owner->options();
        const auto window = options.rateWindow;

        // Every timer that gives up says the same cause for the same server,
        // whichever fired first: one that never began its answer didn't
        // answer; one that began it, stalled or trickling, sent it too slowly.
        const auto giveUp = [reply, t, answering] {
            t->flags.timedOut = true;
            t->flags.tooSlow = *answering;
            reply->abort();
        };

        auto *idle = new QTimer(reply);
        idle->setSingleShot(true);
        idle->setTimerType(Qt::PreciseTimer);
        idle->setInterval(options.transferTimeout);
        connect(idle, &QTimer::timeout, reply, giveUp);
        connect(reply, &QNetworkReply::metaDataChanged, idle, [idle, answering] {
            *answering = true;
            idle->start();
        });
        if (t->deadline) {
            auto *whole = new QTimer(reply);
            whole->setSingleShot(true);
            whole->setTimerType(Qt::PreciseTimer);
            connect(whole, &QTimer::timeout, reply, giveUp);
            whole->start(std::max<qint64>(t->deadline->remainingTime(), 0));
        }
        if (t->checksRate) {
            // Each window must bring its share; the first also covers the wait for headers.
            const qint64 wanted = options.minimumBytesPerSecond * window.count() / 1000;
            auto *rate = new QTimer(reply);
            rate->setTimerType(Qt::PreciseTimer);
            auto windowStart = std::make_shared<qint64>(0);
            connect(rate, &QTimer::timeout, reply, [received, windowStart, wanted, giveUp] {
                if (*received - *windowStart < wanted)
                    giveUp();
                *windowStart = *received;
            });
            rate->start(window);
        }
        connect(reply, &QNetworkReply::readyRead, reply, [reply, t, idle, answering] {
            *answering = true;
            idle->start();
            if (isRedirect(reply) || !t->onReadyRead)
                return;  // a redirect's body is dropped; a fetch reads the body at the end
            t->onReadyRead(reply);
        });
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, t, idle, received, answering](qint64 bytes, qint64 total) {
            *answering = *answering || bytes > 0;
            idle->start();
            *received = bytes;
            if (!isRedirect(reply) && t->onProgress)
                t->onProgress(reply, bytes, total);
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, transfer] {
            stopTimers(reply);
            reply->deleteLater();
            const ReplyFlags &flags = transfer->flags;
            if (!flags.timedOut && !flags.tooSlow && !flags.tooLarge && isRedirect(reply)) {
                const QUrl target = transfer->url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
                if (!isFetchableScheme(target)) {
                    // Said apart from an address given that is no web address.
                    transfer->onFinished(reply, TransferFailure{QNetworkReply::InsecureRedirectError,
                                                                QStringLiteral("Redirected to an unsupported address."), 0});
                } else if (++transfer->hops > kMaxRedirects) {
                    transfer->onFinished(reply, TransferFailure{QNetworkReply::TooManyRedirectsError,
                                                                QStringLiteral("Too many redirects."), 0});
                } else {
                    transfer->url = target;
                    send(transfer);
                }
                return;
            }
            transfer->onFinished(reply, failureOf(reply, flags));
        });
        idle->start();
    }

    static void stopTimers(QNetworkReply *reply)
    {
        for (QTimer *timer : reply->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            timer->stop();
    }

    PodcastNetwork *m_owner;
    QNetworkAccessManager *m_manager = nullptr;
};

PodcastNetwork::PodcastNetwork() : m_thread(new QThread), m_worker(new Worker(this))
{
    m_thread->setObjectName(QStringLiteral("com.zelto.podcasts.network"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

PodcastNetwork::~PodcastNetwork()
{
    QMetaObject::invokeMethod(m_worker, &QObject::deleteLater, Qt::QueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

PodcastNetwork &PodcastNetwork::shared()
{
    // Never destroyed: transfers may still run while the process exits.
    static PodcastNetwork *const instance = new PodcastNetwork;
    return *instance;
}

void PodcastNetwork::setOptions(Options options)
{
    std::lock_guard lock(m_mutex);
    m_options = options;
}

PodcastNetwork::Options PodcastNetwork::options() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

bool PodcastNetwork::isFetchableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

TransferFailure PodcastNetwork::unsupportedURL()
{
    return {QNetworkReply::ProtocolUnknownError, QStringLiteral("unsupported URL"), 0};
}

QCoro::Task<PodcastNetwork::FetchResult> PodcastNetwork::fetch(QUrl url, QByteArray userAgent, qint64 maxBytes,
                                                               BodyForm form)
{
    if (!isFetchableScheme(url))
        co_return FetchResult(unsupportedURL());
    auto promise = std::make_shared<QPromise<FetchResult>>();
    promise->start();
    QFuture<FetchResult> future = promise->future();
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, url, userAgent, maxBytes, form, promise] { worker->fetch(url, userAgent, maxBytes, form, promise); },
        Qt::QueuedConnection);
    co_return co_await future;
}

QCoro::Task<PodcastNetwork::DownloadResult> PodcastNetwork::download(QUrl url, QString destination,
                                                                     QString temporaryName, ProgressFn progress)
{
    if (!isFetchableScheme(url))
        co_return DownloadResult(unsupportedURL());
    auto promise = std::make_shared<QPromise<DownloadResult>>();
    promise->start();
    QFuture<DownloadResult> future = promise->future();
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, url, destination, temporaryName, progress, promise] {
            worker->download(url, destination, temporaryName, progress, promise);
        },
        Qt::QueuedConnection);
    co_return co_await future;
}

} // namespace zelto
