#pragma once

#include "podcasts/Episode.h"
#include "podcasts/FeedEpisodes.h"
#include "podcasts/Podcast.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamAttributes>

#include <optional>
#include <utility>

namespace zelto {

// The element state machine of one feed document. It sees element names as
// written ("itunes:image"), the namespaces each element declares, character
// data (CDATA included) and element ends. A prefixed name is known by the
// namespace its prefix is bound to, whatever the prefix ("it:duration" bound
// to the iTunes namespace is iTunes' duration). A prefix no element declared,
// or bound to an address we do not know, keeps its usual meaning: feeds that
// never declare "itunes", or misspell its address, are common. Names without
// a prefix are RSS's own, and also iTunes' where the default namespace is
// iTunes' ("<duration xmlns=…>"): RSS's names keep working under it.
// The channel's texts are its own children only (not its image's or text
// input's title), and an item's texts are the item's own.
class FeedParserDelegate
{
public:
    // The namespaces the parser knows elements of.
    enum class Namespace { rss, itunes, content, media, other };

    // baseURL: where the document came from (after redirects), against which
    // relative enclosure and artwork addresses resolve; empty: the feed address.
    FeedParserDelegate(QUuid podcastID, QUrl feedURL, QUrl baseURL = {});

    // declarations: the element's namespace bindings, prefix ("" for the
    // default namespace) to URI.
    void startElement(QStringView name, const QXmlStreamAttributes &attributes,
                      const QList<std::pair<QString, QString>> &declarations = {});
    void characters(QStringView text);
    void endElement(QStringView name);
    void resetItem();

    // "1:02:03", "62:03" and "3723" are all 3723 s; empty and unreadable
    // pieces are dropped; more than three pieces, or a value that is not
    // finite, gives 0.
    [[nodiscard]] static double parseDuration(QStringView text);
    // An RFC 822 date: optional day name, day, month name (any letter case),
    // year, hours:minutes[:seconds] and a zone ("+0000", "+01:00", "GMT",
    // "UT", "UTC", "Z", the US zones; none means UTC). nullopt when the text
    // is anything else or names no real day.
    [[nodiscard]] static std::optional<Date> parseDate(QStringView text);
    // An address the engine may fetch: http or https with a host.
    [[nodiscard]] static std::optional<QUrl> fetchableURL(QStringView text);
    // An enclosure or artwork address as a browser reads a link: resolved
    // against the document's address (relative, "//host/…"), spaces and stray
    // "%" escaped; nullopt when that gives no http(s) address with a host.
    [[nodiscard]] static std::optional<QUrl> enclosureURL(QStringView text, const QUrl &base);
    // Which known namespace a URI names.
    [[nodiscard]] static Namespace namespaceOf(QStringView uri);

    QUuid podcastID;
    QUrl feedURL;
    std::optional<Podcast> podcast;
    FeedEpisodes episodes;
    // Items whose enclosure gave no address we may fetch; they are dropped.
    int unusableEnclosures = 0;

    // Bounds on what one feed may bring. Real feeds stay far below either;
    // a feed of millions of tiny items (each costs some 500 bytes once in the library),
    // or one text of a hundred megabytes, would otherwise cost many times
    // its size in memory. Items past the first kMaxEpisodes are counted and
    // dropped; a text is cut at kMaxTextLength characters.
    static constexpr qsizetype kMaxEpisodes = 250000;
    static constexpr qsizetype kMaxTextLength = 8 * 1024 * 1024;
    qsizetype droppedEpisodes = 0;
    qsizetype cutTexts = 0;  // titles, descriptions and guids kept cut

private:
    struct Name
    {
        Namespace space = Namespace::rss;
        QStringView local;
        bool alsoRSS = false;  // unprefixed under a default namespace we know
        [[nodiscard]] bool isRSS() const { return space == Namespace::rss || alsoRSS; }
        [[nodiscard]] bool is(Namespace s, QStringView l) const
        {
            return (space == s || (s == Namespace::rss && alsoRSS)) && local == l;
        }
    };
    [[nodiscard]] Name resolve(QStringView qualifiedName) const;
    [[nodiscard]] QString takeText();

    QUrl m_baseURL;
    // Prefix bindings in force, innermost last, and how many each open element added.
    QList<std::pair<QString, Namespace>> m_bindings;
    QList<int> m_bindingsAdded;
    int m_depth = 0;         // of the element being read; the root is 1
    int m_channelDepth = 0;  // of the open channel element
    int m_itemDepth = 0;     // of the open item element
    bool m_inImage = false;  // the channel's own image element
    bool m_itemHadEnclosure = false;
    QString m_channelTitle;
    QString m_channelDescription;
    std::optional<QUrl> m_channelArtworkURL;
    bool m_inChannel = false;
    bool m_inItem = false;
    QString m_currentText;
    bool m_textCut = false;  // the current text reached kMaxTextLength
    QString m_itemTitle;
    QString m_itemDescription;
    std::optional<Date> m_itemPubDate;
    double m_itemDuration = 0;
    std::optional<QUrl> m_itemEnclosureURL;
    std::optional<QString> m_itemGUID;
};

} // namespace zelto
