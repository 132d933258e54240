#include "podcasts/FeedAddress.h"

namespace zelto::FeedAddress {

QString key(const QUrl &address)
{
    QUrl url = address.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    const QString scheme = url.scheme().toLower();
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    if ((scheme == QLatin1String("http") && url.port() == 80) || (scheme == QLatin1String("https") && url.port() == 443))
        url.setPort(-1);
    if (url.hasQuery() && url.query().isEmpty())
        url.setQuery(QString());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    // "/a/./b" and "/a/x/../b" once the slashes are one.
    url.setPath(path, QUrl::TolerantMode);
    url = url.adjusted(QUrl::NormalizePathSegments);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url.toString(QUrl::FullyEncoded);
}

} // namespace zelto::FeedAddress
