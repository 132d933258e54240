#pragma once

#include "podcasts/PodcastNetwork.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace zelto::test {

// Shortens the podcast engine's transfer timeout for the life of the object.
class ScopedTransferTimeout
{
public:
    explicit ScopedTransferTimeout(std::chrono::milliseconds timeout)
        : m_saved(PodcastNetwork::shared().options())
    {
        auto options = m_saved;
        options.transferTimeout = timeout;
        PodcastNetwork::shared().setOptions(options);
    }
    ~ScopedTransferTimeout() { PodcastNetwork::shared().setOptions(m_saved); }
    ScopedTransferTimeout(const ScopedTransferTimeout &) = delete;
    ScopedTransferTimeout &operator=(const ScopedTransferTimeout &) = delete;

private:
    PodcastNetwork::Options m_saved;
};

// An RSS document with the iTunes namespace around the given channel content.
inline QByteArray rssDocument(const QByteArray &channelContent, const QByteArray &afterChannel = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>"
        + channelContent + "</channel>" + afterChannel + "</rss>";
}

// One item with an enclosure at the given address.
inline QByteArray rssItem(const QByteArray &title, const QByteArray &enclosure, const QByteArray &extra = {})
{
    return "<item><title>" + title + "</title><enclosure url=\"" + enclosure
        + "\" type=\"audio/mpeg\" length=\"1\"/>" + extra + "</item>";
}

} // namespace zelto::test
