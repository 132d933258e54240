#pragma once

#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamAttributes>

#include <optional>

namespace zelto {

// The element state machine of one feed document. It sees element names as
// written ("itunes:image"), character data (CDATA included) and element ends.
class FeedParserDelegate
{
public:
    FeedParserDelegate(QUuid podcastID, QUrl feedURL);

    void startElement(QStringView name, const QXmlStreamAttributes &attributes);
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

    QUuid podcastID;
    QUrl feedURL;
    std::optional<Podcast> podcast;
    QList<Episode> episodes;

private:
    QString m_channelTitle;
    QString m_channelDescription;
    std::optional<QUrl> m_channelArtworkURL;
    bool m_inChannel = false;
    bool m_inItem = false;
    QString m_currentText;
    QString m_itemTitle;
    QString m_itemDescription;
    std::optional<Date> m_itemPubDate;
    double m_itemDuration = 0;
    std::optional<QUrl> m_itemEnclosureURL;
    std::optional<QString> m_itemGUID;
};

} // namespace zelto
