/*
 * Turns each batch from a FileEventStream into a Changes of file URLs and hands it to the handler.
 * The stream exists only between a successful start() and stop(). The other queries pass through
 * to the stream, or give a fixed answer when there is none.
 */
#include "files/FolderWatcher.h"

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
    // Seconds become whole milliseconds and negative values become zero. For example, 0.25 gives
    // 250 ms and -1 gives 0 ms.
    options.latency = std::chrono::milliseconds(std::llround(std::max(0.0, m_latency) * 1000));
    auto stream = std::make_unique<FileEventStream>(
        m_url.toLocalFile(), options,
        [handler = m_handler](FileEventStream::Batch batch) {
            Changes changes;
            changes.urls.reserve(batch.paths.size());
            for (const QString &path : std::as_const(batch.paths))
                changes.urls.append(QUrl::fromLocalFile(path));
            for (const FileEventStream::Rename &rename : std::as_const(batch.renames))
                changes.renames.append({QUrl::fromLocalFile(rename.from), QUrl::fromLocalFile(rename.to), rename.isFolder});
            for (const QString &path : std::as_const(batch.foldersGone))
                changes.foldersGone.append(QUrl::fromLocalFile(path));
            if (handler)
                handler(std::move(changes));
        },
        m_onNotice);
    // A stream that fails to start is destroyed when this scope ends.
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

std::chrono::steady_clock::time_point FolderWatcher::lastActivity() const
{
    return m_stream ? m_stream->lastActivity() : std::chrono::steady_clock::time_point();
}

bool FolderWatcher::handOverNow(std::chrono::milliseconds timeout)
{
    return m_stream && m_stream->handOverNow(timeout);
}

bool FolderWatcher::firstWalkDone() const
{
    return !m_stream || m_stream->firstWalkDone();
}

bool FolderWatcher::waitUntilWatching(std::chrono::milliseconds timeout)
{
    return m_stream && m_stream->waitUntilWatching(timeout);
}

} // namespace zelto
