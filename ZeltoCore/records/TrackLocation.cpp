#include "TrackLocation.h"

#include <QHashFunctions>

namespace zelto {

namespace {

// A path QUrl::fromLocalFile keeps as it is and toLocalFile gives back:
// absolute, and not "//" (that would name a host).
bool plainAbsolute(QStringView path)
{
    return path.startsWith(u'/') && !path.startsWith(u"//");
}

bool plainAbsolute(QByteArrayView path)
{
    return path.startsWith('/') && !path.startsWith("//");
}

// The path in UTF-8, or null when UTF-8 cannot hold it (a lone surrogate).
QByteArray utf8Path(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    if (QString::fromUtf8(bytes) != path)
        return {};
    return bytes;
}

} // namespace

TrackLocation::TrackLocation(const QUrl &url)
{
    if (url.isLocalFile() && !url.hasQuery() && !url.hasFragment() && url.host().isEmpty()) {
        const QString path = url.toLocalFile();
        if (plainAbsolute(path) && QUrl::fromLocalFile(path) == url) {
            m_path = utf8Path(path);
            if (!m_path.isNull())
                return;
        }
    }
    m_url = url;
}

TrackLocation TrackLocation::fromLocalFile(const QString &path)
{
    if (!plainAbsolute(path))
        return TrackLocation(QUrl::fromLocalFile(path));
    TrackLocation location;
    location.m_path = utf8Path(path);
    if (location.m_path.isNull())
        location.m_url = QUrl::fromLocalFile(path);
    return location;
}

TrackLocation TrackLocation::fromLocalFileUtf8(QByteArray path)
{
    if (!plainAbsolute(path))
        return TrackLocation(QUrl::fromLocalFile(QString::fromUtf8(path)));
    TrackLocation location;
    path.squeeze();
    location.m_path = std::move(path);
    return location;
}

QUrl TrackLocation::toUrl() const
{
    return m_path.isNull() ? m_url : QUrl::fromLocalFile(QString::fromUtf8(m_path));
}

QString TrackLocation::fileName() const
{
    if (m_path.isNull())
        return m_url.fileName();
    return QString::fromUtf8(QByteArrayView(m_path).sliced(m_path.lastIndexOf('/') + 1));
}

QString TrackLocation::scheme() const
{
    return m_path.isNull() ? m_url.scheme() : QStringLiteral("file");
}

QString TrackLocation::toString() const
{
    return toUrl().toString();
}

QByteArray TrackLocation::toEncoded() const
{
    return toUrl().toEncoded();
}

size_t qHash(const TrackLocation &location, size_t seed)
{
    return location.compactPath().isNull() ? qHash(location.toUrl(), seed) : qHash(location.compactPath(), seed);
}

QDebug operator<<(QDebug debug, const TrackLocation &location)
{
    return debug << location.toUrl();
}

} // namespace zelto
