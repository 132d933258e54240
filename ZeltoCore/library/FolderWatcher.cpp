/*
 * Watches a folder through a FileEventStream. start creates the stream on the folder's local path,
 * turns each batch of changed paths into file URLs for the handler, and keeps the stream only if
 * it starts. stop and the destructor stop and drop it; a second start does nothing while a stream
 * is held.
 */
#include "library/FolderWatcher.h"

#include <cmath>

namespace zelto {

FolderWatcher::FolderWatcher(QUrl url, double latency, Handler handler, NoticeHandler onNotice)
    : m_url(std::move(url)), m_latency(latency), m_handler(std::move(handler)), m_onNotice(std::move(onNotice))
{
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::start()
{
    if (m_stream)
        return;
    FileEventStream::Options options;
    // Seconds to whole milliseconds, with negatives clamped to zero: 0.25 gives 250 ms.
    options.latency = std::chrono::milliseconds(std::llround(std::max(0.0, m_latency) * 1000));
    auto stream = std::make_unique<FileEventStream>(
        m_url.toLocalFile(), options,
        [handler = m_handler](QStringList paths) {
            QList<QUrl> urls;
            urls.reserve(paths.size());
            for (const QString &path : paths)
                urls.append(QUrl::fromLocalFile(path));
            if (handler)
                handler(std::move(urls));
        },
        m_onNotice);
    if (stream->start())
        m_stream = std::move(stream);
}

void FolderWatcher::stop()
{
    if (!m_stream)
        return;
    m_stream->stop();
    m_stream.reset();
}

bool FolderWatcher::waitUntilWatching(std::chrono::milliseconds timeout)
{
    // False when no stream is running.
    return m_stream && m_stream->waitUntilWatching(timeout);
}

} // namespace zelto
