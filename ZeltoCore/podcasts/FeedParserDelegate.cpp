/*
 * Builds a podcast and its episodes from the events of an XML stream parser. startElement pushes
 * namespace bindings, raises the depth and notes whether the reader is in the channel, an item or
 * the channel image. characters gathers the current element's text up to a cap. endElement hands
 * that text to the open item or channel and clears it. A finished item becomes an episode only
 * when it has a fetchable enclosure address, up to kMaxEpisodes. Counters record cut texts,
 * dropped episodes and unusable enclosures.
 */
#include "podcasts/FeedParserDelegate.h"

#include "Clock.h"
#include "podcasts/PodcastNetwork.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelto {

// An empty base address falls back to the feed's own, so relative links resolve against the feed.
FeedParserDelegate::FeedParserDelegate(QUuid podcastID, QUrl feedURL, QUrl baseURL)
    : podcastID(podcastID), feedURL(std::move(feedURL)), m_baseURL(baseURL.isEmpty() ? this->feedURL : std::move(baseURL))
{
}

// Called at every item start, so nothing carries over from the previous item.
void FeedParserDelegate::resetItem()
{
    m_itemTitle.clear();
    m_itemDescription.clear();
    m_itemPubDate.reset();
    m_itemDuration = 0;
    m_itemEnclosureURL.reset();
    m_itemGUID.reset();
    m_itemHadEnclosure = false;
}

FeedParserDelegate::Namespace FeedParserDelegate::namespaceOf(QStringView uri)
{
    // Feeds write the iTunes address in either letter case; media RSS with
    // or without its last slash.
    if (uri.compare(u"http://www.itunes.com/dtds/podcast-1.0.dtd", Qt::CaseInsensitive) == 0)
        return Namespace::itunes;
    // The content and media RSS addresses must match exactly, including letter case.
    if (uri == u"http://purl.org/rss/1.0/modules/content/")
        return Namespace::content;
    if (uri == u"http://search.yahoo.com/mrss/" || uri == u"http://search.yahoo.com/mrss")
        return Namespace::media;
    return Namespace::other;
}

FeedParserDelegate::Name FeedParserDelegate::resolve(QStringView qualifiedName) const
{
    const qsizetype colon = qualifiedName.indexOf(u':');
    if (colon < 0) {
        // An unprefixed name is read as iTunes only when the innermost default binding is iTunes.
        // Any other default binding, or none at all, means plain RSS.
        for (auto it = m_bindings.crbegin(); it != m_bindings.crend(); ++it) {
            if (it->first.isEmpty()) {
                if (it->second == Namespace::itunes)
                    return {Namespace::itunes, qualifiedName, true};
                break;
            }
        }
        return {Namespace::rss, qualifiedName};
    }
    const QStringView prefix = qualifiedName.left(colon);
    const QStringView local = qualifiedName.mid(colon + 1);
    // The newest binding is searched first, so an inner redeclaration of a prefix hides an outer
    // one.
    for (auto it = m_bindings.crbegin(); it != m_bindings.crend(); ++it) {
        if (it->first == prefix) {
            if (it->second != Namespace::other)
                return {it->second, local};
            break;  // a misspelt address: the prefix says what was meant
        }
    }
    // With no usable binding, the conventional prefixes are trusted as written: "itunes:duration"
    // is read as iTunes even if the feed never declared itunes.
    if (prefix == u"itunes")
        return {Namespace::itunes, local};
    if (prefix == u"content")
        return {Namespace::content, local};
    if (prefix == u"media")
        return {Namespace::media, local};
    return {Namespace::other, local};
}

namespace {
// Texts at least this long (in characters) are handed over in the buffer
// they were gathered in, and that buffer grows by a quarter at a time.
constexpr qsizetype kLargeText = 256 * 1024;
}

// The element's text, trimmed, in a string of its own size: the buffer the
// text was gathered in has room to spare, and a large feed keeps hundreds of
// thousands of these texts. The buffer stays for the next element, but a
// large text takes it along, shrunk in place: a copy would hold it twice.
QString FeedParserDelegate::takeText()
{
    // Counted when the text is taken, so a cut date or duration, which is read without taking, is
    // not counted.
    if (m_textCut)
        ++cutTexts;
    const QStringView trimmed = QStringView(m_currentText).trimmed();
    // A short or blank text is copied out, and the buffer is emptied but keeps its capacity for
    // the next element.
    if (m_currentText.size() < kLargeText || trimmed.isEmpty()) {
        QString text = trimmed.toString();
        m_currentText.resize(0);
        return text;
    }
    // The trimmed view's offset into the buffer: "  abc " gives start 2 and length 3, so
    // characters 2 to 4 are kept.
    const qsizetype start = trimmed.data() - m_currentText.constData();
    const qsizetype length = trimmed.size();
    QString text = std::exchange(m_currentText, QString());
    text.truncate(start + length);
    text.remove(0, start);
    // Drops the spare capacity left by the quarter-at-a-time growth.
    text.squeeze();
    return text;
}

void FeedParserDelegate::startElement(QStringView qualifiedName, const QXmlStreamAttributes &attributes,
                                      const QList<std::pair<QString, QString>> &declarations)
{
    // Text before a child element is discarded, so only the text after the last child reaches
    // endElement; mixed content is not joined.
    m_currentText.resize(0);
    m_textCut = false;
    ++m_depth;
    int added = 0;
    // The element's own declarations are pushed before its name is resolved, so an xmlns on the
    // element applies to the element itself. The count is kept so endElement can pop them.
    for (const auto &[prefix, uri] : declarations) {
        m_bindings.append({prefix, namespaceOf(uri)});
        ++added;
    }
    m_bindingsAdded.append(added);
    const Name name = resolve(qualifiedName);
    // Channel and item record their depth so that endElement can tell their direct children from
    // deeper elements.
    if (name.is(Namespace::rss, u"channel")) {
        m_inChannel = true;
        m_channelDepth = m_depth;
    } else if (name.is(Namespace::rss, u"item")) {
        m_inItem = true;
        m_itemDepth = m_depth;
        resetItem();
    } else if (name.is(Namespace::rss, u"enclosure") && m_inItem && !attributes.isEmpty()) {
        m_itemHadEnclosure = true;
        if (auto url = enclosureURL(attributes.value(QLatin1String("url")), m_baseURL))
            m_itemEnclosureURL = std::move(*url);
    } else if (name.space == Namespace::itunes && name.local == u"image" && !m_inItem
               && attributes.hasAttribute(QLatin1String("href"))) {
        if (auto url = enclosureURL(attributes.value(QLatin1String("href")), m_baseURL))
            m_channelArtworkURL = std::move(url);
    } else if (name.is(Namespace::rss, u"image") && m_inChannel && !m_inItem && m_depth == m_channelDepth + 1) {
        m_inImage = true;
    }
}

void FeedParserDelegate::characters(QStringView text)
{
    if (m_textCut)
        return;
    // Caps the gathered text at kMaxTextLength characters; once cut, later chunks of the same
    // element are ignored.
    if (m_currentText.size() + text.size() > kMaxTextLength) {
        m_textCut = true;
        // The max makes a buffer already at the cap take zero characters.
        text = text.left(std::max<qsizetype>(kMaxTextLength - m_currentText.size(), 0));
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);  // never half a character
    }
    // A large text grows its buffer by a quarter, not twice over.
    const qsizetype needed = m_currentText.size() + text.size();
    // Below kLargeText, QString's own growth applies. Above it, a capacity of 1,000,000 grows to
    // 1,250,000, or to what is needed if that is more.
    if (needed > m_currentText.capacity() && needed >= kLargeText)
        m_currentText.reserve(std::max(needed, m_currentText.capacity() + m_currentText.capacity() / 4));
    m_currentText += text;
}

void FeedParserDelegate::endElement(QStringView qualifiedName)
{
    const Name name = resolve(qualifiedName);
    // The element's own bindings end with it; its name was resolved with them.
    const int added = m_bindingsAdded.isEmpty() ? 0 : m_bindingsAdded.takeLast();
    m_bindings.resize(m_bindings.size() - std::min<qsizetype>(added, m_bindings.size()));
    const bool rss = name.isRSS();
    // Post-decrement: depth is this element's own level, the one startElement gave it.
    const int depth = m_depth--;
    // Direct children sit one level below the item or channel; deeper elements, such as a title
    // inside an item's nested element, are skipped.
    const bool ownOfItem = m_inItem && depth == m_itemDepth + 1;
    const bool ownOfChannel = !m_inItem && m_inChannel && depth == m_channelDepth + 1;
    if (m_inItem && !name.is(Namespace::rss, u"item") && !ownOfItem) {
        // Text of an element nested inside one of the item's own.
    } else if (m_inItem) {
        if (rss && name.local == u"title") {
            m_itemTitle = takeText();
        } else if (rss && name.local == u"description") {
            m_itemDescription = takeText();
        } else if (rss && name.local == u"pubDate") {
            // Date and duration are parsed from the buffer without taking it; the buffer is
            // cleared at the end of this method either way.
            m_itemPubDate = parseDate(QStringView(m_currentText).trimmed());
        } else if (name.is(Namespace::itunes, u"duration")) {
            m_itemDuration = parseDuration(QStringView(m_currentText).trimmed());
        } else if (rss && name.local == u"guid") {
            QString text = takeText();
            // An empty guid is stored as none rather than as an empty string.
            m_itemGUID = text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
        } else if (rss && name.local == u"item") {
            // Items with a usable enclosure beyond kMaxEpisodes are counted but not kept; items
            // without one are never counted as dropped.
            if (m_itemEnclosureURL && episodes.size() >= kMaxEpisodes) {
                ++droppedEpisodes;
            } else if (m_itemEnclosureURL) {
                Episode episode;
                // Every parse gives fresh IDs, even for items seen before.
                episode.id = newUuid();
                episode.podcastID = podcastID;
                episode.title = std::exchange(m_itemTitle, {});
                episode.episodeDescription = std::exchange(m_itemDescription, {});
                // With no readable pubDate, the episode is dated now and marked undated so that
                // this date does not count as its age.
                episode.publishDate = m_itemPubDate.value_or(currentDate());
                episode.undated = !m_itemPubDate.has_value();
                episode.duration = m_itemDuration;
                episode.remoteURL = *m_itemEnclosureURL;
                episode.guid = m_itemGUID;
                episodes.append(std::move(episode));
            } else if (m_itemHadEnclosure) {
                ++unusableEnclosures;
            }
            m_inItem = false;
        }
    } else if (m_inChannel) {
        if (ownOfChannel && rss && name.local == u"title") {
            m_channelTitle = takeText();
        } else if (ownOfChannel && rss && name.local == u"description") {
            m_channelDescription = takeText();
        } else if (ownOfChannel && rss && name.local == u"image") {
            m_inImage = false;
        } else if (m_inImage && rss && name.local == u"url") {
            if (!m_channelArtworkURL)
                m_channelArtworkURL = enclosureURL(m_currentText, m_baseURL);
        } else if (rss && name.local == u"channel") {
            // The podcast is made only when the channel closes, so a document that stops before
            // then leaves podcast untouched.
            podcast = Podcast{podcastID, m_channelTitle, feedURL, m_channelDescription, m_channelArtworkURL,
                              currentDate(), PodcastAutoDownloadRule::none()};
            m_inChannel = false;
        }
    }
    // Cleared after every end tag, so a parent's text starts fresh after a child.
    m_currentText.resize(0);
    m_textCut = false;
}

double FeedParserDelegate::parseDuration(QStringView text)
{
    // Reads "h:m:s", "m:s" or plain seconds: "1:02:03" gives 3723 and "5:30" gives 330. Pieces
    // that are not numbers are skipped, so "1:x:30" reads as 90.
    std::array<double, 3> numbers{};
    int count = 0;
    for (QStringView piece : text.split(u':', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = piece.toDouble(&ok);
        if (!ok)
            continue;
        // A fourth number makes the whole value 0.
        if (count == 3)
            return 0;
        numbers[size_t(count++)] = value;
    }
    double seconds = 0;
    switch (count) {
    case 1: seconds = numbers[0]; break;
    case 2: seconds = numbers[0] * 60 + numbers[1]; break;
    case 3: seconds = numbers[0] * 3600 + numbers[1] * 60 + numbers[2]; break;
    // No numbers at all, as in an empty text, give 0.
    default: return 0;
    }
    // "nan", "inf" and overflowing values read as numbers; a stored duration must be finite.
    return std::isfinite(seconds) ? seconds : 0;
}

namespace {

// A cursor over the text that consumes blanks, letters, one given character or a run of digits.
// accept leaves the position unchanged when it fails; number advances over the digits it read even
// when there are too few.
class DateScanner
{
public:
    explicit DateScanner(QStringView text) : m_text(text) { }

    void skipSpaces()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t'))
            ++m_pos;
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    bool peekLetter() const { return !atEnd() && isAsciiLetter(m_text[m_pos]); }
    bool accept(QChar c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }
    QStringView letters()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isAsciiLetter(m_text[m_pos]))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // Between minDigits and maxDigits ASCII digits; -1 when fewer.
    int number(int minDigits, int maxDigits, int *digits = nullptr)
    {
        int value = 0;
        int n = 0;
        while (!atEnd() && n < maxDigits && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9') {
            // At most maxDigits digits are read; any further digit is left for the next read.
            value = value * 10 + (m_text[m_pos].unicode() - u'0');
            ++m_pos;
            ++n;
        }
        if (digits)
            *digits = n;
        return n >= minDigits ? value : -1;
    }

private:
    static bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

    QStringView m_text;
    qsizetype m_pos = 0;
};

int monthNumber(QStringView word)
{
    // Full English names or their three-letter prefixes, in any case: "Sep" and "september" match,
    // "Sept" does not.
    static const std::array<const char16_t *, 12> names{u"january", u"february", u"march",     u"april",
                                                         u"may",     u"june",     u"july",      u"august",
                                                         u"september", u"october", u"november", u"december"};
    const QString lower = word.toString().toLower();
    for (size_t i = 0; i < names.size(); ++i) {
        const QStringView name(names[i]);
        if (lower == name || (lower.size() == 3 && name.startsWith(lower)))
            return int(i) + 1;
    }
    return 0;
}

// Offset east of UTC in minutes, or nullopt for an unknown zone name.
std::optional<int> namedZone(QStringView word)
{
    const QString upper = word.toString().toUpper();
    // Offsets in minutes east of UTC: "EST" gives -300.
    static const std::array<std::pair<const char16_t *, int>, 12> zones{{
        {u"GMT", 0}, {u"UT", 0}, {u"UTC", 0}, {u"Z", 0},
        {u"EST", -300}, {u"EDT", -240}, {u"CST", -360}, {u"CDT", -300},
        {u"MST", -420}, {u"MDT", -360}, {u"PST", -480}, {u"PDT", -420},
    }};
    for (const auto &[name, offset] : zones) {
        if (upper == QStringView(name))
            return offset;
    }
    return std::nullopt;
}

} // namespace

std::optional<Date> FeedParserDelegate::parseDate(QStringView text)
{
    DateScanner s(text.trimmed());
    if (s.peekLetter()) {  // any day name; it is not checked against the date
        s.letters();
        s.accept(u',');
        s.skipSpaces();
    }
    // Expects the day, month name, year, time and an optional offset or zone, in that order, as in
    // "Tue, 03 Jun 2008 11:05:30 GMT".
    const int day = s.number(1, 2);
    s.skipSpaces();
    const int month = monthNumber(s.letters());
    s.skipSpaces();
    int yearDigits = 0;
    int year = s.number(2, 4, &yearDigits);
    // A three-digit year is refused. Two digits fall in 1950–2049: "99" gives 1999 and "07" gives
    // 2007.
    if (day < 0 || month == 0 || year < 0 || yearDigits == 3)
        return std::nullopt;
    if (yearDigits == 2)  // the old two-digit form
        year += year < 50 ? 2000 : 1900;
    s.skipSpaces();
    const int hour = s.number(1, 2);
    // Hour and minute are required; the seconds are optional and default to 0.
    const int minute = s.accept(u':') ? s.number(2, 2) : -1;
    int second = 0;
    if (s.accept(u':'))
        second = s.number(2, 2);
    if (hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    s.skipSpaces();

    int offsetMinutes = 0;
    const bool east = s.accept(u'+');
    if (east || s.accept(u'-')) {
        // "+0100" or "+01:00"
        const int hours = s.number(2, 2);
        s.accept(u':');
        const int minutes = s.number(2, 2);
        if (hours < 0 || minutes < 0 || minutes > 59)
            return std::nullopt;
        // "-0530" gives -(5 × 60 + 30) = -330; the colon between hours and minutes is optional.
        offsetMinutes = (hours * 60 + minutes) * (east ? 1 : -1);
    } else if (!s.atEnd()) {
        const auto zone = namedZone(s.letters());
        if (!zone)
            return std::nullopt;
        offsetMinutes = *zone;
    }
    s.skipSpaces();
    if (!s.atEnd())
        return std::nullopt;

    const QDate date(year, month, day);
    // A leap second of 60 is read as 59, since QTime accepts only 0 to 59.
    const QTime time(hour, minute, second == 60 ? 59 : second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Subtracting the offset gives UTC: "10:00 +0200" becomes 08:00 UTC.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
    return dateFromDateTime(utc);
}

std::optional<QUrl> FeedParserDelegate::enclosureURL(QStringView text, const QUrl &base)
{
    // A browser drops tabs and line breaks anywhere in a link, and blanks at its ends.
    QString cleaned = text.trimmed().toString();
    // Removed anywhere, not only at the ends, so a link wrapped across lines joins up.
    cleaned.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (cleaned.isEmpty())
        return std::nullopt;
    // Tolerant mode escapes spaces and a "%" that starts no escape, as a browser does.
    const QUrl reference(cleaned, QUrl::TolerantMode);
    if (!reference.isValid())
        return std::nullopt;
    const QUrl resolved = reference.isRelative() && base.isValid() ? base.resolved(reference) : reference;
    // The fetchable-scheme check runs after resolving, so a relative link resolved against an
    // unfetchable base is dropped.
    if (!PodcastNetwork::isFetchableScheme(resolved))
        return std::nullopt;
    return resolved;
}

std::optional<QUrl> FeedParserDelegate::fetchableURL(QStringView text)
{
    // Unlike enclosureURL, the text is parsed strictly, with no removal of inner tabs or line
    // breaks and no resolution against a base.
    const QUrl url(text.trimmed().toString(), QUrl::StrictMode);
    if (!PodcastNetwork::isFetchableScheme(url))
        return std::nullopt;
    return url;
}

} // namespace zelto
