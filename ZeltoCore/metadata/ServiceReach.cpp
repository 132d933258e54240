#include "metadata/ServiceReach.h"

#include "metadata/ArtworkFetcher.h"
#include "metadata/MusicBrainzReleaseLookup.h"

namespace zelto::ServiceReach {

bool cannotReach(const MetadataHTTPClient::HTTPError &error)
{
    if (error.kind() != MetadataHTTPClient::HTTPError::Kind::network)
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
    if (const auto *lookup = dynamic_cast<const MusicBrainzReleaseLookup::LookupError *>(&error))
        return lookup->underlying() && cannotReach(*lookup->underlying());
    if (const auto *fetch = dynamic_cast<const ArtworkFetcher::FetchError *>(&error))
        return fetch->underlying() && cannotReach(*fetch->underlying());
    return false;
}

QString musicBrainzUnreachableMessage()
{
    return QStringLiteral("Couldn't reach MusicBrainz. Check your internet connection.");
}

} // namespace zelto::ServiceReach
