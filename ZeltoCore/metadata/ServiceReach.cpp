/*
 * Sorts the metadata services' failures into those where no request reached the service and those
 * where it answered with a failure, and turns them into sentences for the window. The
 * std::exception overload unwraps lookup and artwork errors to the client error they carry, then
 * applies the same test.
 */
#include "metadata/ServiceReach.h"

#include "metadata/ArtworkFetcher.h"
#include "metadata/MusicBrainzReleaseLookup.h"

#include "ErrorWords.h"

namespace zelto::ServiceReach {

bool cannotReach(const MetadataHTTPClient::HTTPError &error)
{
    // Only a network-kind error can count, and not one marked tooSlow; a server error, notFound or
    // rateLimited means the service did answer.
    if (error.kind() != MetadataHTTPClient::HTTPError::Kind::network || error.underlying().tooSlow)
        return false;
    switch (error.underlying().code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

bool cannotReach(const std::exception &error)
{
    if (const auto *http = dynamic_cast<const MetadataHTTPClient::HTTPError *>(&error))
        return cannotReach(*http);
    // A service error counts only when it carries a client error, which the networkError factory
    // sets; errors built from a bare kind, such as noMatchFound, give false.
    if (const auto *lookup = dynamic_cast<const MusicBrainzReleaseLookup::LookupError *>(&error))
        return lookup->underlying() && cannotReach(*lookup->underlying());
    if (const auto *fetch = dynamic_cast<const ArtworkFetcher::FetchError *>(&error))
        return fetch->underlying() && cannotReach(*fetch->underlying());
    // Any other exception type gives false.
    return false;
}

QString musicBrainzUnreachableMessage()
{
    return QStringLiteral("Couldn’t reach MusicBrainz; check your internet connection and try again.");
}

QString failureMessage(const QString &service, const MetadataHTTPClient::HTTPError &error)
{
    using Kind = MetadataHTTPClient::HTTPError::Kind;
    QString text;
    switch (error.kind()) {
    case Kind::serverError:
        text = QStringLiteral("%1 had a problem (HTTP %2).").arg(service).arg(error.statusCode());
        break;
    case Kind::notFound:
        text = QStringLiteral("%1 has no such entry.").arg(service);
        break;
    case Kind::rateLimited:
        text = QStringLiteral("%1 is busy; try again in a moment.").arg(service);
        break;
    case Kind::network: {
        const QString cause = error.underlying().cause();
        // Both wordings end with the cause, and cannotReach picks between them: a refused
        // connection reads as "Couldn’t reach", while a network error marked tooSlow reads as "The
        // request failed".
        text = cannotReach(error) ? QStringLiteral("Couldn’t reach %1: %2.").arg(service, cause)
                                  : QStringLiteral("The request to %1 failed: %2.").arg(service, cause);
        break;
    }
    }
    // Every wording above ends in a full stop, which is cut off before the text is handed to
    // ErrorWords::sentence.
    return ErrorWords::sentence(text.chopped(1));
}

} // namespace zelto::ServiceReach
