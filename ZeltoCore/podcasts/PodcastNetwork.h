#pragma once

#include "Error.h"
#include "ErrorWords.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

class QThread;

namespace zelto {

// Why a transfer brought nothing usable: Qt's error code and its text, the
// final HTTP status when an answer arrived but was refused, which of our
// limits the transfer broke, if any, and why an answer that came whole was
// still no episode.
struct TransferFailure
{
    enum class Limit { none, size, uncompressedSize, rate };
    enum class Refusal { none, partialContent, webPage, emptyBody };

    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString description;
    int httpStatus = 0;
    Limit exceeded = Limit::none;
    Refusal refused = Refusal::none;
};

// What the engine's errors share: a kind, and for networkError the
// transfer's failure. Derived is the error class, KindT its kinds (each has
// networkError); each says in its message() what failed.
template<typename Derived, typename KindT>
class TransferError : public Error
{
public:
    using Kind = KindT;

    explicit TransferError(Kind kind) : m_kind(kind) { }

    static Derived networkError(TransferFailure underlying)
    {
        Derived error(Kind::networkError);
        error.m_underlying = std::move(underlying);
        return error;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<TransferFailure> &underlying() const { return m_underlying; }
    // Why the transfer failed, as the end of a sentence ("the server answered 500").
    [[nodiscard]] QString transferCause() const;

protected:
    void setUnderlying(TransferFailure underlying) { m_underlying = std::move(underlying); }

private:
    Kind m_kind;
    std::optional<TransferFailure> m_underlying;
};

template<typename Derived, typename KindT>
QString TransferError<Derived, KindT>::transferCause() const
{
    if (!m_underlying)
        return ErrorWords::networkCause(QNetworkReply::UnknownNetworkError);
    switch (m_underlying->refused) {
    case TransferFailure::Refusal::partialContent:
        return QStringLiteral("the server sent only part of it");
    case TransferFailure::Refusal::webPage:
        return QStringLiteral("the server sent a web page instead of the episode");
    case TransferFailure::Refusal::emptyBody:
        return QStringLiteral("the server sent an empty file");
    case TransferFailure::Refusal::none:
        break;
    }
    if (m_underlying->exceeded == TransferFailure::Limit::rate)
        return ErrorWords::slowAnswerCause();
    return ErrorWords::networkCause(m_underlying->code, m_underlying->httpStatus);
}

// The podcast engine's own HTTP client: feeds, directory searches and
// episode downloads, kept apart from the metadata services' client. Its
// QNetworkAccessManager lives on a thread of its own, so bodies are received,
// written and synced there and the GUI thread only awaits the results. Only
// http and https are fetched (Qt would also read file:, qrc: and data:), and
// redirects only to those. A transfer that receives nothing for the transfer
// timeout fails with TimeoutError; so does a fetch still running at its
// deadline, and a download slower than the minimum rate over a whole window
// (a server sending a byte now and then would otherwise hold it forever).
// Whichever of them gives up, the cause is what the server did, as the
// metadata client says it: no answer begun is no answer; an answer begun,
// then stalled or trickling, is Limit::rate, too slow.
class PodcastNetwork
{
public:
    struct Options
    {
        std::chrono::milliseconds transferTimeout{60000};
        std::chrono::milliseconds fetchDeadline{60000};  // the whole fetch, redirects included
        qint64 minimumBytesPerSecond = 1024;
        std::chrono::milliseconds rateWindow{60000};
    };

    struct Fetched
    {
        int status = 0;
        QByteArray body;
        QUrl url;  // where the body came from, after redirects
        QList<QByteArray> pieces;  // the body instead, when asked for in pieces
    };
    // A body read whole, or in pieces a reader can let go one by one.
    enum class BodyForm { whole, pieces };
    using FetchResult = std::variant<Fetched, TransferFailure>;

    // A download's progress: bytes so far and the announced total (0: none).
    // Called on the network thread, at most about ten times a second.
    using ProgressFn = std::function<void(qint64 received, qint64 total)>;
    // The saved file's path, the transfer's failure, or a file error's errno.
    struct FileFailure
    {
        int errnoValue = 0;
        QString path;
    };
    using DownloadResult = std::variant<QString, TransferFailure, FileFailure>;

    PodcastNetwork();
    ~PodcastNetwork();
    PodcastNetwork(const PodcastNetwork &) = delete;
    PodcastNetwork &operator=(const PodcastNetwork &) = delete;

    // The process-wide instance, made on first use.
    static PodcastNetwork &shared();

    void setOptions(Options options);
    [[nodiscard]] Options options() const;

    // A GET read whole into memory; more than maxBytes fails. Any final
    // status comes back with its body: the callers decide.
    QCoro::Task<FetchResult> fetch(QUrl url, QByteArray userAgent, qint64 maxBytes, BodyForm form = BodyForm::whole);

    // Streams the body of a GET into the hidden file `temporaryName` in the
    // destination's folder (a stale one of ours is replaced), syncs it and
    // renames it over `destination`. Only a 200 whose body is as long as
    // announced and not empty is kept, or a 206 whose range is the whole
    // file (no range is ever asked for; any other 206 holds part of it).
    // Another status, a web page (declared text/html and starting with "<",
    // in any Unicode encoding), a broken transfer or a failed write leaves
    // no file and no temporary file behind.
    QCoro::Task<DownloadResult> download(QUrl url, QString destination, QString temporaryName, ProgressFn progress);

    [[nodiscard]] static bool isFetchableScheme(const QUrl &url);
    [[nodiscard]] static TransferFailure unsupportedURL();

private:
    class Worker;

    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
    mutable std::mutex m_mutex;
    Options m_options;
};

} // namespace zelto
