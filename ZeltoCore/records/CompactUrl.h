#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QUrl>

namespace zelto {

// A web address kept as its encoded text (UTF-8, one small block), read like
// the QUrl it stands for. A QUrl holds a block of its own of about 200 bytes
// beside its parts, each in UTF-16; a podcast may hold 250,000 episode
// addresses. An address whose encoded text does not read back to the same
// QUrl (or a file address) is kept as the QUrl itself. Converts to and from
// QUrl implicitly; equality and hashing agree with the QUrl's. The accessors
// make a QUrl on each call.
class CompactUrl
{
public:
    CompactUrl() = default;
    CompactUrl(const QUrl &url); // NOLINT: stands in for a QUrl
    // Text that encoded() of a CompactUrl gave: taken as it is.
    [[nodiscard]] static CompactUrl fromEncodedText(QByteArray text);

    [[nodiscard]] QUrl toUrl() const { return m_text.isNull() ? m_url : QUrl::fromEncoded(m_text); }
    operator QUrl() const { return toUrl(); } // NOLINT

    [[nodiscard]] bool isEmpty() const { return m_text.isNull() && m_url.isEmpty(); }
    [[nodiscard]] bool isValid() const { return !m_text.isNull() || m_url.isValid(); }
    [[nodiscard]] QByteArray toEncoded() const { return m_text.isNull() ? m_url.toEncoded() : m_text; }
    [[nodiscard]] QString toString() const { return toUrl().toString(); }
    [[nodiscard]] QString toDisplayString() const { return toUrl().toDisplayString(); }
    [[nodiscard]] QString path(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const
    {
        return toUrl().path(options);
    }
    // The encoded text when the address is kept as one, else null.
    [[nodiscard]] const QByteArray &compactText() const { return m_text; }

    friend bool operator==(const CompactUrl &a, const CompactUrl &b)
    {
        if (a.m_text.isNull() != b.m_text.isNull())
            return a.toUrl() == b.toUrl();
        return a.m_text == b.m_text && a.m_url == b.m_url;
    }
    friend bool operator==(const CompactUrl &a, const QUrl &b) { return a == CompactUrl(b); }

private:
    // Null unless the address is kept as its text.
    QByteArray m_text;
    // Empty when m_text holds the address.
    QUrl m_url;
};

size_t qHash(const CompactUrl &url, size_t seed = 0);
QDebug operator<<(QDebug debug, const CompactUrl &url);

} // namespace zelto
