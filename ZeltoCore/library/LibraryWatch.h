#pragma once

#include "files/FolderWatcher.h"
#include "library/Library.h"
#include "records/Date.h"
#include "records/RecordList.h"
#include "records/Track.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QEventLoop;
class QTimer;

namespace zelto {

// The live watch of the library root, owned by its Library (which keeps
// the calls the window makes). One watcher per library. Batches apply on
// the GUI thread one after another, in the order they came, each in slices
// short enough to keep the window responsive. `latency` is in seconds.
// A watch follows the folder, not its path: when the root goes away (a
// drive unplugged, the folder renamed away and back) and any check finds
// it available again, watching starts again on the folder now there, and
// a scan and reconcile takes in what changed meanwhile. Its tracks whose
// files are missing wait like deletions (setRemovalHold): a folder
// restored by a copy fills over minutes. Tracks found without their files
// when watching starts wait so too. While it is away the root is checked
// every rootRecheckInterval.
class LibraryWatch : public QObject
{
    Q_OBJECT

public:
    explicit LibraryWatch(Library &library);
    ~LibraryWatch() override;

    void start(double latency = 1.0);
    void stop();
    void setRootRecheckInterval(std::chrono::milliseconds interval) { m_rootRecheckInterval = interval; }
    [[nodiscard]] FolderWatcher *watcher() const { return m_watcher.get(); }
    // Returns once this batch is applied, after every batch handed over before it.
    QCoro::Task<> handleFileSystemChanges(QList<QUrl> urls);
    QCoro::Task<> handleFileSystemChanges(FolderWatcher::Changes changes);
    // Tracks of deleted files leave only once nothing changed in the root
    // for this long, the root is still there and their files are still
    // gone: a root being deleted slowly (a network or slow drive) must not
    // take its tracks with it. Deletions still held at quit are applied
    // then. Zero removes them with their batch.
    void setRemovalHold(std::chrono::milliseconds hold) { m_removalHold = hold; }
    // Tracks a catch-up found missing (the folder came back without their
    // files) are no deletion anyone saw: the folder may still be filling, or
    // a restore paused. They leave after this much longer hold (and the
    // removal hold's quiet), or when the person confirms their removal in
    // Scan & Reconcile; never at quit. Zero treats them as deletions.
    void setCatchUpRemovalHold(std::chrono::milliseconds hold) { m_catchUpRemovalHold = hold; }
    // A file copied from a library file and the original deleted within this
    // long is a move done as copy then delete (rsync --remove-source-files, a
    // move across drives): the copy takes the original's track.
    void setCopyThenDeleteWindow(std::chrono::milliseconds window) { m_copyThenDeleteWindow = window; }
    // Test seam: the window's clock runs this far ahead from now on, as if
    // that much time had passed.
    void setWindowClockAhead(std::chrono::milliseconds ahead) { m_windowClockAhead = ahead; }
    // How many tracks a catch-up found missing are waiting so.
    [[nodiscard]] int missingCount() const { return int(m_missingSinceCatchUp.size()); }
    // They are a large absence (a whole folder gone, more than 1 % of the
    // library or 100 tracks): only the person's word removes them.
    [[nodiscard]] bool missingNeedWord() const { return m_missingNeedWord && !m_missingSinceCatchUp.isEmpty(); }
    // How many, where, and when they leave (or that they wait for the word).
    [[nodiscard]] QString missingWords() const;
    // The person's word: Remove takes them out now, Keep leaves them in the
    // library until Scan & Reconcile says otherwise.
    void removeMissing();
    void keepMissing();
    // The position of the track a freshly read file was moved from: one whose
    // file is gone, matched by external id, else by signature.
    [[nodiscard]] std::optional<qsizetype> matchMovedTrack(const Track &fresh) const;
    // See Library::beginPlacingFile().
    void beginPlacingFile(const QUrl &url);
    void endPlacingFile(const QUrl &url);

    // The library found its root available: a watch that lost its folder
    // starts again on the one there now.
    void resumeIfNeeded();
    // At quit: the changes the watcher gathered so far are applied before
    // the stores are saved, waiting for them at most `timeout` (on top of
    // the watcher's own stop). A batch still reading then is dropped whole
    // and applies nothing afterwards; one already being applied ends first.
    void applyPendingChanges(std::chrono::milliseconds timeout);
    // Test seam: called on a reading thread before a batch reads a file's
    // tags, where a slow share holds the read up.
    void setBeforeReading(std::function<void(const QUrl &file)> hook) { m_beforeReading = std::move(hook); }

Q_SIGNALS:
    // The library's live-updates notice: each trouble once while watching,
    // and a word when watching resumes.
    void notice(const QString &words, zelto::Library::NoticeRemedy remedy = zelto::Library::NoticeRemedy::none);
    void missingCountChanged();

private:
    struct WatchIndex;
    [[nodiscard]] const RecordList<Track> &tracks() const { return m_library.tracks(); }
    void noticeFromWatcher(FileEventStream::Notice seen);
    QCoro::Task<> resumeWatching();
    QCoro::Task<> catchUpWithRoot();
    // At start: tracks whose files went while the application was closed
    // wait as the catch-up's missing do, and are counted so.
    QCoro::Task<> holdMissingAtStart();
    void recheckRootWhileAway();
    QCoro::Task<> removeGoneTracks(QList<QUrl> urls);
    QCoro::Task<std::shared_ptr<const WatchIndex>> buildWatchIndex();
    // Removes the tracks at the places once the root has been quiet for
    // the removal hold and their files are still gone. Only deletions the
    // watcher saw are applied at quit.
    QCoro::Task<> removeOnceQuiet(QList<QUrl> urls, bool seenDeleted);
    QCoro::Task<> flushHeldRemovals(bool atQuit = false);
    // Waits for the batch queue's turn before this one (Turn); false when
    // this watch went meanwhile.
    QCoro::Task<bool> awaitTurn(QFuture<void> before);
    // Waits, without blocking, until the watch's first walk has put a watch
    // on every folder; false when this watch went or was abandoned meanwhile.
    QCoro::Task<bool> untilWatched();
    // Weighs the tracks missing since a catch-up again, telling the window when that changes.
    void reviewMissing();
    QCoro::Task<> removeInTurn(QList<QUrl> urls);
    // Marks a batch changing the library until the returned guard goes.
    [[nodiscard]] auto applying();

    Library &m_library;
    std::unique_ptr<FolderWatcher> m_watcher;
    // The watch lost its folder (or never had it): it starts again once the
    // root is available.
    bool m_watchLost = false;
    bool m_resumeQueued = false;
    QTimer *m_rootRecheckTimer = nullptr;
    std::chrono::milliseconds m_rootRecheckInterval{5000};
    // Device and inode of the root when watching started: removals need it unchanged.
    std::optional<std::pair<quint64, quint64>> m_watchedRoot;
    QHash<QUrl, int> m_placingFiles;
    QSet<int> m_noticesGiven;
    // Lookups for batches, kept while `tracks` is the list they were built from.
    std::shared_ptr<const WatchIndex> m_watchIndex;
    // Finishes when the batch handed over last is applied: each waits for it.
    QFuture<void> m_watchTurn;
    std::chrono::milliseconds m_removalHold{3000};
    QSet<QUrl> m_heldRemovals;
    // Those held because a catch-up did not find them, not because the
    // watcher saw them go, with when they were first found missing.
    QHash<QUrl, Date> m_missingSinceCatchUp;
    // When each was first found missing, kept across restarts (MissingSince)
    // and across the root going away; read at first use.
    [[nodiscard]] QHash<QUrl, Date> &missingMarks();
    // Each mark change is saved at once: a restart continues the wait.
    void forgetMissingMarks(const QList<QUrl> &urls);
    // Keeps only the marks of `missingNow`, every track found missing now.
    void keepOnlyMissingMarks(const QList<QUrl> &missingNow);
    std::optional<QHash<QUrl, Date>> m_missingMarks;
    std::chrono::milliseconds m_catchUpRemovalHold{std::chrono::minutes(10)};
    bool m_missingNeedWord = false;
    QTimer *m_removalTimer = nullptr;
    // Copies taken in while watching, by the track they were copied from.
    struct RecentCopy
    {
        QUuid copy;
        std::chrono::steady_clock::time_point when;
    };
    QHash<QUuid, RecentCopy> m_recentCopies;
    // Files that took a track whose file was gone from its place, by that
    // place: a later batch's rename can show the file was not gone but
    // renamed with its folder, and the new one a copy.
    struct RecentMove
    {
        QUuid id;
        QUrl to;
        std::chrono::steady_clock::time_point when;
    };
    QHash<QString, RecentMove> m_recentMoves;
    std::chrono::milliseconds m_copyThenDeleteWindow{std::chrono::minutes(1)};
    std::chrono::milliseconds m_windowClockAhead{0};
    // The one clock the copy-then-delete window is read by.
    [[nodiscard]] std::chrono::steady_clock::time_point windowNow() const
    {
        return std::chrono::steady_clock::now() + m_windowClockAhead;
    }
    std::function<void(const QUrl &)> m_beforeReading;
    // Quitting: batches apply without yielding to the window.
    bool m_quitting = false;
    // The quit stopped waiting: what resumes afterwards changes nothing.
    bool m_abandoned = false;
    // Batches between their first and last change to the library.
    int m_applying = 0;
    QEventLoop *m_quitLoop = nullptr;
};

} // namespace zelto
