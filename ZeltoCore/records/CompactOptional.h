#pragma once

#include <QByteArray>
#include <QSharedData>
#include <QString>
#include <QUuid>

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

// An optional text that most often is a UUID in its usual form (36
// characters, hex digits in one case, no braces), as a track's external id
// is: that is held as its 16 bytes and the case, anything else as the text
// in a block of its own. Reads, compares, hashes and is stored exactly as
// the text it stands for; the text is made on each read of it.
class OptionalIDText
{
public:
    OptionalIDText() = default;
    OptionalIDText(std::nullopt_t) {} // NOLINT: reads like std::optional
    OptionalIDText(const QString &text) { assign(text); } // NOLINT
    // Anything a QString is made from ("…", a QLatin1StringView, a QStringView).
    template<typename S>
        requires(std::is_constructible_v<QString, S> && !std::is_same_v<std::remove_cvref_t<S>, QString> &&
                 !std::is_same_v<std::remove_cvref_t<S>, OptionalIDText>)
    OptionalIDText(S &&text) : OptionalIDText(QString(std::forward<S>(text))) // NOLINT
    {
    }
    OptionalIDText(const std::optional<QString> &text) // NOLINT
    {
        if (text)
            assign(*text);
    }
    OptionalIDText(const OptionalIDText &other) : m_id(other.m_id), m_rest(other.m_rest)
    {
        if (other.box())
            m_rest = reinterpret_cast<quintptr>(new QString(*other.box()));
    }
    OptionalIDText(OptionalIDText &&other) noexcept
        : m_id(other.m_id), m_rest(std::exchange(other.m_rest, kAbsent))
    {
    }
    OptionalIDText &operator=(const OptionalIDText &other)
    {
        if (this != &other)
            *this = OptionalIDText(other);
        return *this;
    }
    OptionalIDText &operator=(OptionalIDText &&other) noexcept
    {
        std::swap(m_id, other.m_id);
        std::swap(m_rest, other.m_rest);
        return *this;
    }
    ~OptionalIDText() { delete box(); }

    [[nodiscard]] bool has_value() const { return m_rest != kAbsent; }
    explicit operator bool() const { return has_value(); }
    // The text, made anew unless it is held as one.
    [[nodiscard]] QString operator*() const
    {
        if (const QString *text = box())
            return *text;
        if (m_rest == kAbsent)
            return QString();
        const QString text = m_id.toString(QUuid::WithoutBraces);
        return m_rest == kUpperID ? text.toUpper() : text;
    }
    // `id->size()` and the like, on the text made for the call.
    struct Arrow
    {
        QString text;
        const QString *operator->() const { return &text; }
    };
    [[nodiscard]] Arrow operator->() const { return {**this}; }
    [[nodiscard]] QString value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }
    [[nodiscard]] QString value_or(const QString &fallback) const { return has_value() ? **this : fallback; }
    void reset() { *this = OptionalIDText(); }
    operator std::optional<QString>() const // NOLINT
    {
        return has_value() ? std::optional<QString>(**this) : std::nullopt;
    }
    // Whether the text is held as a UUID's bytes.
    [[nodiscard]] bool isCompact() const { return m_rest == kLowerID || m_rest == kUpperID; }

    // Equal texts are always held the same way, so the forms compare.
    friend bool operator==(const OptionalIDText &a, const OptionalIDText &b)
    {
        if (a.box() && b.box())
            return *a.box() == *b.box();
        return a.m_rest == b.m_rest && (!a.isCompact() || a.m_id == b.m_id);
    }
    friend bool operator==(const OptionalIDText &a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalIDText &a, const QString &b) { return a.has_value() && a == OptionalIDText(b); }
    friend bool operator==(const OptionalIDText &a, const std::optional<QString> &b) { return a == OptionalIDText(b); }
    friend size_t qHash(const OptionalIDText &key, size_t seed = 0)
    {
        if (const QString *text = key.box())
            return qHash(*text, seed);
        return qHashMulti(seed, key.m_id, key.m_rest);
    }

private:
    static constexpr quintptr kAbsent = 0;
    static constexpr quintptr kLowerID = 1;
    static constexpr quintptr kUpperID = 2;

    [[nodiscard]] const QString *box() const
    {
        return m_rest > kUpperID ? reinterpret_cast<const QString *>(m_rest) : nullptr;
    }
    void assign(const QString &text)
    {
        if (const quintptr form = idForm(text); form != kAbsent) {
            m_id = QUuid::fromString(text);
            m_rest = form;
        } else {
            m_rest = reinterpret_cast<quintptr>(new QString(text.isNull() ? QString::fromRawData(reinterpret_cast<const QChar *>(u""), 0) : text));
        }
    }
    // kLowerID or kUpperID when the text is a UUID in one of its two usual
    // forms (digits alone count as lower case), else kAbsent.
    static quintptr idForm(const QString &text)
    {
        if (text.size() != 36)
            return kAbsent;
        bool lower = false;
        bool upper = false;
        for (qsizetype i = 0; i < 36; ++i) {
            const char16_t c = text[i].unicode();
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (c != u'-')
                    return kAbsent;
            } else if (c >= u'a' && c <= u'f') {
                lower = true;
            } else if (c >= u'A' && c <= u'F') {
                upper = true;
            } else if (c < u'0' || c > u'9') {
                return kAbsent;
            }
        }
        if (lower && upper)
            return kAbsent;
        return upper ? kUpperID : kLowerID;
    }

    QUuid m_id;
    quintptr m_rest = kAbsent;
};

} // namespace zelto
