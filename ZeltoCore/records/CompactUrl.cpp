/*
 * Stores an address as squeezed encoded text when that text parses back to an equal QUrl, and
 * otherwise as the QUrl itself; hashing and debug output go through those forms.
 */
#include "records/CompactUrl.h"

#include <QHashFunctions>

namespace zelto {

CompactUrl::CompactUrl(const QUrl &url)
{
    if (url.isEmpty())
        return;
    if (!url.isLocalFile() && url.isValid()) {
        QByteArray text = url.toEncoded();
        // An address whose encoded text does not read back to an equal QUrl stays a QUrl, so
        // toUrl() still returns an equal address.
        if (QUrl::fromEncoded(text) == url) {
            text.squeeze();
            m_text = std::move(text);
            return;
        }
    }
    m_url = url;
}

CompactUrl CompactUrl::fromEncodedText(QByteArray text)
{
    CompactUrl url;
    if (!text.isEmpty())
        url.m_text = std::move(text);
    return url;
}

size_t qHash(const CompactUrl &url, size_t seed)
{
    return qHash(url.toEncoded(), seed);
}

QDebug operator<<(QDebug debug, const CompactUrl &url)
{
    return debug << url.toUrl();
}

} // namespace zelto
