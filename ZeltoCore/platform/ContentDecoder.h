#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

namespace zelto {

// Undoes an HTTP Content-Encoding as the body arrives, for transfers that
// take the body as the server sent it: Qt's own decoding says nothing when a
// compressed stream ends early, so a cut-short body would pass as whole.
// `ended()` tells whether the stream reached its proper end.
class ContentDecoder
{
public:
    enum class Encoding { identity, gzip, deflate, unsupported };
    enum class Result { ok, damaged, tooLarge, stopped };
    // Bytes passed on; false stops decoding (a failed write).
    using Sink = std::function<bool(const char *data, qint64 size)>;

    // From a Content-Encoding header's value; empty is identity.
    [[nodiscard]] static Encoding encodingOf(QByteArrayView headerValue);

    explicit ContentDecoder(Encoding encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Decodes the next bytes of the body and passes what they decode to on.
    // A body that grows more than the allowed ratio past the first
    // megabytes is refused as too large: a few kilobytes can unpack to a
    // full disk or memory.
    Result decode(QByteArrayView encoded, const Sink &sink);

    // Whether everything the body started has ended (always for identity).
    [[nodiscard]] bool ended() const;
    [[nodiscard]] Encoding encoding() const { return m_encoding; }

    // Past its first 10 MiB a body may unpack to 40 times what was sent
    // (feeds reach 15, compressed audio about 1).
    static constexpr qint64 kFreeBytes = 10 * 1024 * 1024;
    static constexpr qint64 kMaxRatio = 40;

private:
    struct Stream;
    void start(int windowBits);

    Encoding m_encoding;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_out;
    qint64 m_in = 0;
    qint64 m_decoded = 0;
    bool m_ended = false;
    bool m_started = false;
    bool m_failedToStart = false;
    QByteArray m_head;  // deflate's first bytes, until they tell its form
};

} // namespace zelto
