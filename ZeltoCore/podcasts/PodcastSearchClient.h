#pragma once

#include "Error.h"
#include "podcasts/PodcastNetwork.h"
#include "podcasts/PodcastSearchResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelto::PodcastSearchClient {

enum class SearchErrorKind { networkError, invalidResponse };
class SearchError : public TransferError<SearchError, SearchErrorKind>
{
public:
    using TransferError::TransferError;
    [[nodiscard]] QString message() const override;
    static SearchError invalidResponse() { return SearchError(Kind::invalidResponse); }
    // An answer with a status other than success: whatever its body says,
    // it holds no results. invalidResponse, with the status kept for the words.
    static SearchError errorStatus(int httpStatus)
    {
        SearchError error(Kind::invalidResponse);
        error.setUnderlying(TransferFailure{QNetworkReply::ProtocolFailure,
                                            QStringLiteral("The directory answered HTTP %1.").arg(httpStatus), httpStatus});
        return error;
    }
    // A network error after the directory was reached: a body that could
    // not be used (damaged, cut, too large, too slow), a redirect that led
    // nowhere. false: no connection to it was made (no network, no name, a
    // refused or insecure connection, no answer in time).
    [[nodiscard]] bool cameAnswer() const;
};

// A reply that is not JSON at all: the JSON reader's own failure.
class JSONReadError : public Error
{
public:
    explicit JSONReadError(QString reason) : m_reason(std::move(reason)) { }
    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] QString message() const override;

private:
    QString m_reason;
};

inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The search address for a term: "<iTunes base>/search?term=…&media=podcast&limit=25",
// the term sent as given, "+" and every other reserved character percent-encoded.
[[nodiscard]] QUrl searchURL(const QString &term);
// Throws SearchError::invalidResponse or JSONReadError.
[[nodiscard]] QList<PodcastSearchResult> parseReply(const QByteArray &body);

// An empty list without a request when the term is only spaces and tabs.
// Throws SearchError (errorStatus for any status but a success) or JSONReadError.
QCoro::Task<QList<PodcastSearchResult>> search(QString term);

} // namespace zelto::PodcastSearchClient
