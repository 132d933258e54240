#pragma once

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <functional>

namespace zelto {

Q_DECLARE_LOGGING_CATEGORY(lcPlaylistScreens)

// "1 track", "0 tracks", "2 tracks".
[[nodiscard]] QString trackCountText(qsizetype count);
// A header's summary: the count, " · " and the total duration.
[[nodiscard]] QString trackSummaryText(qsizetype count, double seconds);

// The file name an export proposes: the name with ".m3u8", "/" and control
// characters replaced by "-" and cut to a file name's 255 bytes.
[[nodiscard]] QString exportFileName(const QString &name);

// Whether the chosen export target exists already (the person confirms
// replacing it first).
[[nodiscard]] bool exportTargetExists(const QUrl &url);

// Runs `write` for a local file URL; anything else is refused. Empty when
// the file was written, else the sentence the window shows (also logged).
QString exportPlaylistFile(const QUrl &url, const std::function<void()> &write);

// Calls `done` with the future's result on `context`'s thread, always from
// the event loop (never inside this call, even when the work already ended),
// and never once `context` is gone.
template<typename T, typename F>
void whenFinished(QObject *context, QFuture<T> future, F done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(std::move(future));
}

} // namespace zelto
