#pragma once

#include "podcasts/PodcastNetwork.h"
#include "support/Gzip.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>


namespace zelto::test {

// Changes the podcast engine's network options for the life of the object.
class ScopedNetworkOptions
{
public:
    explicit ScopedNetworkOptions(const std::function<void(PodcastNetwork::Options &)> &change)
        : m_saved(PodcastNetwork::shared().options())
    {
        auto options = m_saved;
        change(options);
        PodcastNetwork::shared().setOptions(options);
    }
    ~ScopedNetworkOptions() { PodcastNetwork::shared().setOptions(m_saved); }
    ScopedNetworkOptions(const ScopedNetworkOptions &) = delete;
    ScopedNetworkOptions &operator=(const ScopedNetworkOptions &) = delete;

private:
    PodcastNetwork::Options m_saved;
};

// Shortens the podcast engine's transfer timeout for the life of the object.
class ScopedTransferTimeout : public ScopedNetworkOptions
{
public:
    explicit ScopedTransferTimeout(std::chrono::milliseconds timeout)
        : ScopedNetworkOptions([timeout](PodcastNetwork::Options &options) { options.transferTimeout = timeout; })
    {
    }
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
