#include "podcasts/FeedAddress.h"

#include <QStringList>

namespace zelto::FeedAddress {

namespace {

// "." and ".." segments resolved as a reference is (RFC 3986, 5.2.4); every
// other byte of the path stays, empty segments included: "/a//b" is not "/a/b".
QString withoutDotSegments(const QString &path)
{
    const QStringList segments = path.split(u'/');
    QStringList kept;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            // The leading empty segment of an absolute path is never removed.
            if (segment == QLatin1String("..") && kept.size() > 1)
                kept.removeLast();
            if (last)
                kept.append(QString());  // "/a/." and "/a/b/.." end in a slash
            continue;
        }
        kept.append(segment);
    }
    return kept.join(u'/');
}

} // namespace

QString key(const QUrl &address)
{
    QUrl url = address.adjusted(QUrl::RemoveFragment);
    const QString scheme = url.scheme().toLower();
    url.setScheme(scheme);
    QString host = url.host().toLower();
    // "example.com." is the same host to DNS.
    if (host.endsWith(u'.') && host.size() > 1)
        host.chop(1);
    url.setHost(host);
    if ((scheme == QLatin1String("http") && url.port() == 80) || (scheme == QLatin1String("https") && url.port() == 443))
        url.setPort(-1);
    if (url.hasQuery() && url.query().isEmpty())
        url.setQuery(QString());
    QString path = withoutDotSegments(url.path(QUrl::FullyEncoded));
    if (path.isEmpty())
        path = QStringLiteral("/");
    url.setPath(path, QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace zelto::FeedAddress
