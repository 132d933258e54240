#pragma once

#include "platform/FileEventStream.h"

#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace zelto {

// Watches the library root and hands each batch of changes to its handler, on
// the stream's own thread. Owned by the Library while it watches; destroying
// it stops the stream first, so no handler call outlives it.
class FolderWatcher
{
public:
    struct Rename
    {
        QUrl from;
        QUrl to;
        bool isFolder = false;
    };

    struct Changes
    {
        // Files written, moved in, deleted or moved away (a rename's both names).
        QList<QUrl> urls;
        // Files and folders renamed inside the root, in order.
        QList<Rename> renames;
        // Folders moved out of the root.
        QList<QUrl> foldersGone;
    };

    using Handler = std::function<void(Changes changes)>;
    using NoticeHandler = FileEventStream::NoticeHandler;

    FolderWatcher(QUrl url, double latency, Handler handler, NoticeHandler onNotice = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // Does nothing while the stream exists. A stream that cannot be made
    // leaves the watcher without one, reporting nothing.
    void start();
    void stop();

    [[nodiscard]] const QUrl &url() const { return m_url; }
    [[nodiscard]] double latency() const { return m_latency; }
    [[nodiscard]] bool hasStream() const { return m_stream != nullptr; }
    // Hands the changes gathered so far to the handler now (see
    // FileEventStream::handOverNow()).
    bool handOverNow(std::chrono::milliseconds timeout);
    // See FileEventStream::lastActivity(); zero without a stream.
    [[nodiscard]] std::chrono::steady_clock::time_point lastActivity() const;
    // See FileEventStream::firstWalkDone(); true without a stream.
    [[nodiscard]] bool firstWalkDone() const;
    // For tests: true once the first watches are in place.
    bool waitUntilWatching(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QUrl m_url;
    double m_latency;
    Handler m_handler;
    NoticeHandler m_onNotice;
    std::unique_ptr<FileEventStream> m_stream;
};

} // namespace zelto
