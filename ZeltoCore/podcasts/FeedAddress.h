#pragma once

#include <QString>
#include <QUrl>

namespace zelto::FeedAddress {

// A feed address as compared to find one feed under its many spellings:
// scheme and host in lower case, a host's trailing dot and the default port
// dropped, "." and ".." segments resolved, unreserved characters unescaped,
// an empty query and any fragment dropped. http and https stay apart, and so
// do a trailing slash and repeated slashes: servers may treat those as other
// feeds.
[[nodiscard]] QString key(const QUrl &address);

} // namespace zelto::FeedAddress
