#pragma once

#include <QByteArray>
#include <QSharedData>
#include <QString>

#include <compare>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelto {

// Optional fields of a record held in one word or one text, read and
// assigned like the std::optional they stand for (which spends a second word
// on its flag): a library holds a dozen of them per track. Each converts to
// and from its std::optional without loss, and compares with it as
// std::optional compares.

// An optional 64-bit number in 8 bytes. The lowest qint64 marks "absent", so
// it cannot be held: whatever reads numbers from outside refuses it as it
// refuses a number that does not fit (hasRoom tells), and assigning it gives
// an absent number. Absent orders before every number, as with std::optional.
class OptionalInt
{
public:
    static constexpr qint64 kAbsent = std::numeric_limits<qint64>::min();

    // Whether a number can be held (anything but kAbsent).
    [[nodiscard]] static constexpr bool hasRoom(qint64 value) { return value != kAbsent; }

    constexpr OptionalInt() = default;
    constexpr OptionalInt(std::nullopt_t) {} // NOLINT: reads like std::optional
    constexpr OptionalInt(qint64 value) : m_value(value) {} // NOLINT
    constexpr OptionalInt(const std::optional<qint64> &value) : m_value(value.value_or(kAbsent)) {} // NOLINT
    template<std::integral I>
        requires(!std::same_as<I, qint64>)
    constexpr OptionalInt(const std::optional<I> &value) // NOLINT
        : m_value(value ? qint64(*value) : kAbsent)
    {
    }

    [[nodiscard]] constexpr bool has_value() const { return m_value != kAbsent; }
    constexpr explicit operator bool() const { return has_value(); }
    [[nodiscard]] constexpr const qint64 &operator*() const { return m_value; }
    [[nodiscard]] constexpr qint64 value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_value;
    }
    [[nodiscard]] constexpr qint64 value_or(qint64 fallback) const { return has_value() ? m_value : fallback; }
    constexpr void reset() { m_value = kAbsent; }

    constexpr operator std::optional<qint64>() const // NOLINT
    {
        return has_value() ? std::optional<qint64>(m_value) : std::nullopt;
    }

    friend constexpr bool operator==(OptionalInt, OptionalInt) = default;
    friend constexpr std::strong_ordering operator<=>(OptionalInt a, OptionalInt b) { return a.m_value <=> b.m_value; }
    // Exact overloads, so std::optional's own templates (which would call an
    // absent value unequal to everything) are not chosen.
    friend constexpr bool operator==(OptionalInt a, std::nullopt_t) { return !a.has_value(); }
    friend constexpr bool operator==(OptionalInt a, qint64 b) { return a.m_value == b; }
    friend constexpr std::strong_ordering operator<=>(OptionalInt a, qint64 b) { return a.m_value <=> b; }
    friend constexpr bool operator==(OptionalInt a, const std::optional<qint64> &b) { return a == OptionalInt(b); }
    friend constexpr std::strong_ordering operator<=>(OptionalInt a, const std::optional<qint64> &b)
    {
        return a <=> OptionalInt(b);
    }

private:
    qint64 m_value = kAbsent;
};

// An optional text in one QString: a null QString is absent, and a present
// text is never null (a present null text is held as an empty one, which
// reads, compares and is stored the same).
class OptionalText
{
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {} // NOLINT
    OptionalText(const QString &text) : m_text(present(text)) {} // NOLINT
    OptionalText(QString &&text) : m_text(present(std::move(text))) {} // NOLINT
    // Anything a QString is made from ("…", a QLatin1StringView, a QStringView).
    template<typename S>
        requires(std::is_constructible_v<QString, S> && !std::is_same_v<std::remove_cvref_t<S>, QString> &&
                 !std::is_same_v<std::remove_cvref_t<S>, OptionalText>)
    OptionalText(S &&text) : OptionalText(QString(std::forward<S>(text))) // NOLINT
    {
    }
    OptionalText(const std::optional<QString> &text) // NOLINT
    {
        if (text)
            m_text = present(*text);
    }

    [[nodiscard]] bool has_value() const { return !m_text.isNull(); }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const QString &operator*() const { return m_text; }
    [[nodiscard]] const QString *operator->() const { return &m_text; }
    [[nodiscard]] const QString &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_text;
    }
    [[nodiscard]] QString value_or(const QString &fallback) const { return has_value() ? m_text : fallback; }
    void reset() { m_text = QString(); }

    operator std::optional<QString>() const // NOLINT
    {
        return has_value() ? std::optional<QString>(m_text) : std::nullopt;
    }

    // QString's own == calls null and empty equal; absent and empty differ.
    friend bool operator==(const OptionalText &a, const OptionalText &b)
    {
        return a.has_value() == b.has_value() && a.m_text == b.m_text;
    }
    friend bool operator==(const OptionalText &a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText &a, const QString &b) { return a.has_value() && a.m_text == b; }
    friend bool operator==(const OptionalText &a, const std::optional<QString> &b) { return a == OptionalText(b); }

private:
    template<typename S>
    static QString present(S &&text)
    {
        if (!text.isNull())
            return std::forward<S>(text);
        // Not null, and nothing to allocate.
        static constexpr char16_t empty[] = u"";
        return QString::fromRawData(reinterpret_cast<const QChar *>(empty), 0);
    }

    QString m_text;
};

// Optional bytes (a picture) in one pointer, for a field that is almost
// always absent: the bytes sit in a shared block of their own when present,
// exactly as given (a null QByteArray stays null).
class OptionalBytes
{
public:
    OptionalBytes() = default;
    OptionalBytes(std::nullopt_t) {} // NOLINT
    OptionalBytes(QByteArray bytes) : m_box(new Box(std::move(bytes))) {} // NOLINT
    OptionalBytes(const std::optional<QByteArray> &bytes) // NOLINT
    {
        if (bytes)
            m_box = new Box(*bytes);
    }

    [[nodiscard]] bool has_value() const { return bool(m_box); }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const QByteArray &operator*() const { return m_box->bytes; }
    [[nodiscard]] const QByteArray *operator->() const { return &m_box->bytes; }
    [[nodiscard]] const QByteArray &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_box->bytes;
    }
    [[nodiscard]] QByteArray value_or(const QByteArray &fallback) const
    {
        return has_value() ? m_box->bytes : fallback;
    }
    void reset() { m_box.reset(); }

    operator std::optional<QByteArray>() const // NOLINT
    {
        return has_value() ? std::optional<QByteArray>(m_box->bytes) : std::nullopt;
    }

    friend bool operator==(const OptionalBytes &a, const OptionalBytes &b)
    {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || a.m_box == b.m_box || a.m_box->bytes == b.m_box->bytes;
    }
    friend bool operator==(const OptionalBytes &a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalBytes &a, const QByteArray &b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalBytes &a, const std::optional<QByteArray> &b)
    {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }

private:
    // Never changed once made: an assignment makes a new one.
    struct Box : QSharedData
    {
        explicit Box(QByteArray b) : bytes(std::move(b)) {}
        QByteArray bytes;
    };
    QExplicitlySharedDataPointer<Box> m_box;
};

} // namespace zelto
