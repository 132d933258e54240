/*
 * Checks ContentDecoder, which unpacks a body by its content encoding (identity, gzip or deflate)
 * while the body arrives in pieces. The local decode helper feeds a body in fixed steps, collects
 * the output through the callback and reads ended() after the last piece. One table drives the
 * encodings through whole, cut, damaged and multi-member bodies at three step sizes, and a second
 * test checks the limit on how far a body may expand.
 */
#include "platform/ContentDecoder.h"

#include "support/Gzip.h"

#include <gtest/gtest.h>

using zelto::ContentDecoder;
using Encoding = ContentDecoder::Encoding;
using Result = ContentDecoder::Result;

namespace {

// What one decode run gives: the last result, every byte passed to the callback, and whether the
// decoder saw the stream end.
struct Decoded
{
    Result result = Result::ok;
    QByteArray bytes;
    bool ended = false;
};

// Fed in pieces of `step` bytes, as a body arrives.
Decoded decode(Encoding encoding, const QByteArray &body, qsizetype step = 7)
{
    ContentDecoder decoder(encoding);
    Decoded out;
    // Stops feeding at the first result other than ok, so a damaged or tooLarge result is the one
    // returned; the last piece is shorter when the body size isn't a multiple of step.
    for (qsizetype at = 0; at < body.size() && out.result == Result::ok; at += step) {
        out.result = decoder.decode(QByteArrayView(body.constData() + at, std::min(step, body.size() - at)), [&out](const char *data, qint64 size) {
            out.bytes.append(data, size);
            return true;
        });
    }
    out.ended = decoder.ended();
    return out;
}

} // namespace

TEST(ContentDecoder, EncodingsAndHowABodyEnds)
{
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    const QByteArray gzip = zelto::test::gzipped(text);
    // qCompress puts a four-byte length in front of a zlib stream; mid(4) drops it.
    const QByteArray zlib = qCompress(text).mid(4);  // a zlib stream
    // Drops the two-byte zlib header and the four-byte Adler-32 trailer, leaving raw deflate data.
    const QByteArray raw = zlib.mid(2).chopped(4);   // the deflate data alone

    const struct
    {
        const char *name;
        Encoding encoding;
        QByteArray body;
        Result result;
        bool ended;
        QByteArray decoded;  // checked when the result is ok
    } cases[] = {
        {"identity", Encoding::identity, text, Result::ok, true, text},
        {"gzip", Encoding::gzip, gzip, Result::ok, true, text},
        {"gzip in two members", Encoding::gzip, gzip + zelto::test::gzipped("tail"), Result::ok, true, text + "tail"},
        {"gzip cut short", Encoding::gzip, gzip.left(gzip.size() - 5), Result::ok, false, {}},
        {"gzip without its trailer", Encoding::gzip, gzip.chopped(8), Result::ok, false, {}},
        {"gzip damaged", Encoding::gzip, gzip.left(12) + QByteArray(400, 'x'), Result::damaged, false, {}},
        {"gzip with garbage after it", Encoding::gzip, gzip + "junk", Result::damaged, true, {}},
        {"deflate with zlib's header", Encoding::deflate, zlib, Result::ok, true, text},
        {"deflate raw", Encoding::deflate, raw, Result::ok, true, text},
        {"deflate cut short", Encoding::deflate, zlib.left(zlib.size() / 2), Result::ok, false, {}},
        {"nothing", Encoding::gzip, {}, Result::ok, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One byte at a time, uneven pieces of 7, and the whole body in one call, so no result may
        // depend on where the pieces split.
        for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(1 << 20)}) {
            const Decoded d = decode(c.encoding, c.body, step);
            EXPECT_EQ(d.result, c.result);
            // ended is compared only for ok results, and the output only for complete ones; a cut
            // body may have produced part of the text.
            if (c.result == Result::ok) {
                EXPECT_EQ(d.ended, c.ended);
            }
            if (c.result == Result::ok && c.ended) {
                EXPECT_EQ(d.bytes, c.decoded);
            }
        }
    }
    // Header values are trimmed and compared without case; an empty value means identity and an
    // unknown one unsupported.
    EXPECT_EQ(ContentDecoder::encodingOf(" GZIP "), Encoding::gzip);
    EXPECT_EQ(ContentDecoder::encodingOf(""), Encoding::identity);
    EXPECT_EQ(ContentDecoder::encodingOf("br"), Encoding::unsupported);
}

// A body that unpacks to far more than was sent is refused once past the
// free allowance; one that stays within it is not.
TEST(ContentDecoder, ABombIsRefused)
{
    // Half the allowance of spaces stays ok; twice the allowance, which gzip shrinks to a small
    // body, must give tooLarge.
    const QByteArray small = zelto::test::gzipped(QByteArray(ContentDecoder::kFreeBytes / 2, ' '));
    EXPECT_EQ(decode(Encoding::gzip, small, 4096).result, Result::ok);
    const QByteArray bomb = zelto::test::gzipped(QByteArray(ContentDecoder::kFreeBytes * 2, ' '));
    EXPECT_EQ(decode(Encoding::gzip, bomb, 4096).result, Result::tooLarge);
}
