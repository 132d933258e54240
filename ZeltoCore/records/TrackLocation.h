#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QUrl>

namespace zelto {

// Where a track's file is, read like the QUrl it stands for. A QUrl holds a
// block of its own of about 200 bytes beside its path, which it keeps in
// UTF-16; a library holds one per track. So a plain absolute file path is
// kept alone, in UTF-8 (half the bytes of the usual path), and anything else
// (a relative path, a host, a query, a path that is not valid Unicode) as
// the QUrl it is. Converts to and from QUrl implicitly; equality, hashing
// and every accessor agree with the QUrl's. The accessors that give the path
// make its text on each call.
class TrackLocation
{
public:
    TrackLocation() = default;
    TrackLocation(const QUrl &url); // NOLINT: stands in for a QUrl
    // The same as TrackLocation(QUrl::fromLocalFile(path)).
    [[nodiscard]] static TrackLocation fromLocalFile(const QString &path);

    [[nodiscard]] QUrl toUrl() const;
    operator QUrl() const { return toUrl(); } // NOLINT

    [[nodiscard]] bool isLocalFile() const { return !m_path.isNull() || m_url.isLocalFile(); }
    [[nodiscard]] bool isEmpty() const { return m_path.isNull() && m_url.isEmpty(); }
    [[nodiscard]] bool isValid() const { return !m_path.isNull() || m_url.isValid(); }
    [[nodiscard]] QString toLocalFile() const { return m_path.isNull() ? m_url.toLocalFile() : QString::fromUtf8(m_path); }
    [[nodiscard]] QString path() const { return m_path.isNull() ? m_url.path() : QString::fromUtf8(m_path); }
    [[nodiscard]] QString fileName() const;
    [[nodiscard]] QString scheme() const;
    [[nodiscard]] QString toString() const;
    [[nodiscard]] QByteArray toEncoded() const;
    // The path in UTF-8 when the location is kept as one, else null.
    [[nodiscard]] const QByteArray &compactPath() const { return m_path; }
    // The same as fromLocalFile(QString::fromUtf8(path)) for a path of valid
    // UTF-8 (the store's reader checks it).
    [[nodiscard]] static TrackLocation fromLocalFileUtf8(QByteArray path);

    friend bool operator==(const TrackLocation &a, const TrackLocation &b)
    {
        return a.m_path == b.m_path && a.m_path.isNull() == b.m_path.isNull() && a.m_url == b.m_url;
    }
    friend bool operator==(const TrackLocation &a, const QUrl &b) { return a == TrackLocation(b); }

private:
    // Null unless the location is a plain absolute file path.
    QByteArray m_path;
    // Empty when m_path holds the location.
    QUrl m_url;
};

size_t qHash(const TrackLocation &location, size_t seed = 0);
QDebug operator<<(QDebug debug, const TrackLocation &location);

} // namespace zelto
