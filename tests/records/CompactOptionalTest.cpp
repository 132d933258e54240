#include "records/CompactOptional.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace zelto;

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

} // namespace

// Every pair of values compares as the std::optional it stands for, and
// converts there and back unchanged.
TEST(CompactOptional, NumbersActAsStdOptional)
{
    const std::vector<std::optional<qint64>> values{std::nullopt, 0, -1, 1, kMin + 1, kMax, 1993};
    for (const auto &a : values) {
        SCOPED_TRACE(a ? std::to_string(*a) : std::string("absent"));
        const OptionalInt ca = a;
        EXPECT_EQ(ca.has_value(), a.has_value());
        EXPECT_EQ(std::optional<qint64>(ca), a);
        EXPECT_EQ(ca.value_or(42), a.value_or(42));
        for (const auto &b : values) {
            const OptionalInt cb = b;
            EXPECT_EQ(ca == cb, a == b);
            EXPECT_EQ(ca == b, a == b);
            EXPECT_EQ(b == ca, a == b);
            EXPECT_EQ(ca < cb, a < b);
            EXPECT_EQ(ca < b, a < b);
            EXPECT_EQ(b < ca, b < a);
            if (b) {
                EXPECT_EQ(ca == *b, a == *b);
                EXPECT_EQ(ca < *b, a < *b);
                EXPECT_EQ(ca >= *b, a >= *b);
            }
        }
    }
    OptionalInt n = 7;
    n = std::nullopt;
    EXPECT_FALSE(n);
    EXPECT_THROW((void)n.value(), std::bad_optional_access);
    n = std::optional<int>(0);
    EXPECT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0);
    // The one number that marks absence.
    EXPECT_FALSE(OptionalInt::hasRoom(kMin));
    EXPECT_TRUE(OptionalInt::hasRoom(kMin + 1));
    static_assert(sizeof(OptionalInt) == 8);
}

// Absent and a present empty text stay apart however the empty text was made
// (a null QString included), and equal texts compare equal.
TEST(CompactOptional, TextsKeepAbsentApartFromEmpty)
{
    const std::vector<std::optional<QString>> values{std::nullopt, QString(), QStringLiteral(""), QStringLiteral("a"),
                                                     QStringLiteral("b")};
    for (const auto &a : values) {
        const OptionalText ca = a;
        SCOPED_TRACE(a ? a->toStdString() + (a->isNull() ? " (null)" : "") : std::string("absent"));
        EXPECT_EQ(ca.has_value(), a.has_value());
        const std::optional<QString> back = ca;
        EXPECT_EQ(back, a);
        EXPECT_EQ(ca.value_or(QStringLiteral("fallback")), a.value_or(QStringLiteral("fallback")));
        for (const auto &b : values) {
            EXPECT_EQ(ca == OptionalText(b), a == b);
            EXPECT_EQ(ca == b, a == b);
            if (b) {
                EXPECT_EQ(ca == *b, a == *b);
            }
        }
    }
    OptionalText t = QString();
    EXPECT_TRUE(t.has_value());
    EXPECT_TRUE(t->isEmpty());
    t = std::nullopt;
    EXPECT_FALSE(t);
    t = "ascii";
    EXPECT_EQ(*t, QStringLiteral("ascii"));
    t.reset();
    EXPECT_THROW((void)t.value(), std::bad_optional_access);
    static_assert(sizeof(OptionalText) == sizeof(QString));
}

// A text that may be a UUID reads back exactly as given, whichever form it
// is held in; equal texts compare and hash equal, and only the two usual
// forms of a UUID are held as its bytes.
TEST(CompactOptional, IDTextsReadBackExactlyAsGiven)
{
    const struct
    {
        std::optional<QString> text;
        bool compact;
    } cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral(""), false},
        {QStringLiteral("d8f4e1b2-0000-4000-8000-00000000000a"), true},
        {QStringLiteral("D8F4E1B2-0000-4000-8000-00000000000A"), true},
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), true},
        {QStringLiteral("12345678-1234-1234-1234-123456789012"), true},
        // One letter in the other case, braces, a missing or moved dash, a non-hex letter.
        {QStringLiteral("d8f4e1b2-0000-4000-8000-00000000000A"), false},
        {QStringLiteral("{d8f4e1b2-0000-4000-8000-00000000000a}"), false},
        {QStringLiteral("d8f4e1b2-0000-4000-8000000000000000a"), false},
        {QStringLiteral("d8f4e1b20-000-4000-8000-00000000000a"), false},
        {QStringLiteral("g8f4e1b2-0000-4000-8000-00000000000a"), false},
        {QStringLiteral("rec-1"), false},
    };
    for (const auto &a : cases) {
        SCOPED_TRACE(a.text ? a.text->toStdString() : std::string("absent"));
        const OptionalIDText ca = a.text;
        EXPECT_EQ(ca.isCompact(), a.compact);
        EXPECT_EQ(ca.has_value(), a.text.has_value());
        EXPECT_EQ(std::optional<QString>(ca), a.text ? std::optional<QString>(a.text->isNull() ? QStringLiteral("") : *a.text)
                                                       : std::nullopt);
        EXPECT_EQ(ca.value_or(QStringLiteral("fallback")), a.text.value_or(QStringLiteral("fallback")));
        // Copies and moves keep it.
        OptionalIDText copy = ca;
        EXPECT_EQ(copy, ca);
        OptionalIDText moved = std::move(copy);
        EXPECT_EQ(moved, ca);
        copy = moved;
        EXPECT_EQ(copy, ca);
        for (const auto &b : cases) {
            const OptionalIDText cb = b.text;
            EXPECT_EQ(ca == cb, a.text == b.text) << (b.text ? b.text->toStdString() : "absent");
            EXPECT_EQ(ca == b.text, a.text == b.text);
            if (ca == cb) {
                EXPECT_EQ(qHash(ca), qHash(cb));
            }
        }
    }
    OptionalIDText id = QStringLiteral("rec-1");
    EXPECT_EQ(id->size(), 5);
    id = std::nullopt;
    EXPECT_FALSE(id);
    EXPECT_THROW((void)id.value(), std::bad_optional_access);
    static_assert(sizeof(OptionalIDText) == sizeof(QString));
}

// Bytes come back exactly as given, a null QByteArray as a null one.
TEST(CompactOptional, BytesKeepWhatWasGiven)
{
    const std::vector<std::optional<QByteArray>> values{std::nullopt, QByteArray(), QByteArray(""),
                                                        QByteArray("png"), QByteArray("jpg")};
    for (const auto &a : values) {
        const OptionalBytes ca = a;
        SCOPED_TRACE(a ? a->toStdString() + (a->isNull() ? " (null)" : "") : std::string("absent"));
        const std::optional<QByteArray> back = ca;
        EXPECT_EQ(back, a);
        if (a) {
            EXPECT_EQ(back->isNull(), a->isNull());
        }
        const OptionalBytes copy = ca;
        EXPECT_EQ(copy, ca);
        for (const auto &b : values) {
            EXPECT_EQ(ca == OptionalBytes(b), a == b);
            EXPECT_EQ(ca == b, a == b);
        }
    }
    static_assert(sizeof(OptionalBytes) == sizeof(void *));
}
