#pragma once

#include "metadata/MetadataHTTPClient.h"

#include <QString>

#include <exception>

namespace zelto::ServiceReach {

// Whether the request never reached the service: no network, no route, a
// name that does not resolve, a refused connection, or the deadline passed
// without an answer. An answer of any kind (even an error status) is not.
[[nodiscard]] bool cannotReach(const MetadataHTTPClient::HTTPError &error);
// The same for any error of the metadata services (the client's, or a
// service error carrying it).
[[nodiscard]] bool cannotReach(const std::exception &error);

// What the window says when MusicBrainz cannot be reached.
[[nodiscard]] QString musicBrainzUnreachableMessage();

// The client's failure as one sentence about the service, by its cause:
// "Couldn’t reach MusicBrainz: the server didn’t answer." when no answer
// came, "MusicBrainz had a problem (HTTP 500)." when one did.
[[nodiscard]] QString failureMessage(const QString &service, const MetadataHTTPClient::HTTPError &error);

} // namespace zelto::ServiceReach
