#include "Library.h"

#include "Clock.h"
#include "Concurrency.h"
#include "library/LibraryStoreTesting.h"
#include "library/LibraryWatch.h"
#include "records/LibraryLog.h"
#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "stores/DecodeHeap.h"
#include "stores/StoreCheck.h"
#include "stores/StoreCodec.h"
#include "stores/StoreFileReader.h"
#include "stores/StoreLoadMarker.h"
#include "stores/StoreWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

const char *storeLabel(Library::Store store)
{
    switch (store) {
    case Library::Store::library: return "library.json";
    case Library::Store::playlists: return "playlists.json";
    case Library::Store::smartPlaylists: return "smartplaylists.json";
    case Library::Store::deviceProfiles: return "device_profiles.json";
    case Library::Store::podcasts: return "podcasts.json";
    }
    return "";
}

// A store that is a link (people keep one in a synced folder) is written
// through to its target instead of being replaced by a file of its own.
QString writablePath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? info.symLinkTarget() : target;
}

// Encodes with `encode` into a temporary file that replaces the old one only
// when every byte is proved on disk, so a crash or a full disk leaves either
// the old or the new file.
void writeStore(const QUrl &location, const std::function<bool(QIODevice &)> &encode)
{
    const QString path = writablePath(location.toLocalFile());
    try {
        SafeFileWriter file(path);
        file.open();
        if (!encode(file))
            throw FileError(FileError::Kind::writeFailed, path, file.writeErrno() != 0 ? file.writeErrno() : EIO);
        file.commit();
    } catch (const FileError &e) {
        if (e.kind() == FileError::Kind::createFolderFailed)
            throw Library::StoreFileError(Library::StoreFileError::Kind::folderNotCreated, e.path(), e.cause(),
                                          e.errnoValue());
        throw Library::StoreFileError(Library::StoreFileError::Kind::writeFailed, path, e.cause(), e.errnoValue());
    }
}

QList<PodcastStore::Store> decodePodcastStoreList(QByteArray data)
{
    return QList<PodcastStore::Store>{StoreCodec::decodePodcastStore(std::move(data))};
}

// For the small stores: encode whole, then write.
std::function<bool(QIODevice &)> bytes(std::function<QByteArray()> encode)
{
    return [encode = std::move(encode)](QIODevice &device) {
        const QByteArray data = encode();
        return device.write(data) == data.size();
    };
}

} // namespace

Library::Library(QUrl rootURL, QObject *parent) : Library(std::move(rootURL), readStores(), parent) {}

Library::Library(QUrl rootURL, StoreContents stores, QObject *parent) : QObject(parent), m_rootURL(std::move(rootURL))
{
    m_watch = std::make_unique<LibraryWatch>(*this);
    connect(m_watch.get(), &LibraryWatch::missingCountChanged, this, &Library::missingTrackCountChanged);
    connect(m_watch.get(), &LibraryWatch::notice, this, [this](const QString &words, NoticeRemedy remedy) {
        Q_EMIT notice(NoticeKind::liveUpdates, words, remedy);
    });
    // One notice while any store keeps failing: a full disk fails them all.
    auto failing = std::make_shared<std::bitset<storeCount>>();
    for (int i = 0; i < storeCount; ++i) {
        m_writers[size_t(i)] = std::make_unique<StoreWriter>(QString::fromLatin1(storeLabel(Store(i))));
        // From the writer's thread; the writers are flushed before this object goes.
        m_writers[size_t(i)]->setOnOutcomeChanged([this, failing, i](bool failed, const QString &message) {
            QMetaObject::invokeMethod(
                this,
                [this, failing, i, failed, message] {
                    const bool wasFailing = failing->any();
                    failing->set(size_t(i), failed);
                    if (failed && !wasFailing)
                        Q_EMIT notice(NoticeKind::saving, message);
                    else if (wasFailing && failing->none())
                        Q_EMIT notice(NoticeKind::saving, QString());
                },
                Qt::QueuedConnection);
        });
    }

    qRegisterMetaType<RecordChanges>();
    m_trackRecords.load(std::move(stores.tracks));
    m_playlistRecords.load(RecordList<Playlist>::fromList(std::move(stores.playlists)));
    m_smartPlaylistRecords.load(RecordList<SmartPlaylist>::fromList(std::move(stores.smartPlaylists)));
    m_deviceProfileRecords.load(RecordList<DeviceProfile>::fromList(std::move(stores.deviceProfiles)));
    m_podcastRecords.load(RecordList<Podcast>::fromList(std::move(stores.podcasts)));
    m_episodeRecords.load(storedEpisodes(std::move(stores.episodes)));
    m_removedTracks = std::move(stores.removedTracks);
    m_removedTracksWriter = std::make_unique<StoreWriter>(QStringLiteral("removed-tracks.json"));
    m_failedToLoad = stores.failedToLoad;
    m_keptChanging = stores.keptChanging;
    m_leftAloneWords = std::move(stores.leftAloneWords);
    m_unreadablePath = std::move(stores.unreadablePath);
    m_movedAsidePath = std::move(stores.movedAsidePath);
    m_removedTracksLeftAloneWords = std::move(stores.removedTracksLeftAloneWords);
    m_removedTracksKeptAs = std::move(stores.removedTracksKeptAs);
    m_removedTracksUnreadable = std::move(stores.removedTracksUnreadable);
    recheckRoot();
    failStaleDownloads();
    completeInterruptedMoves();
    // The podcast index follows the episode signals first, so a view told of
    // a change that asks for a podcast's episodes gets the new list.
    podcastState();
    buildTrackLookupsAhead();

    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // A quit returns within two seconds whatever the folder does: a
            // second for the batches, and the watcher's stop waits at most
            // another moment. What was applied is saved below in any case.
            m_watch->applyPendingChanges(std::chrono::seconds(1));
            flush();
        });
}

Library::StoreContents Library::readStores()
{
    return readStoresTellingWaits({});
}

Library::StoreContents Library::readStoresTellingWaits(const std::function<void(const QString &words)> &waiting)
{
    StoreContents stores;
    stores.tracks = loadList<RecordList<Track>>(Store::library, &StoreCodec::decodeTrackRecords, stores, waiting,
                                                &stores.libraryFileIdentity);
    stores.playlists = loadList<QList<Playlist>>(Store::playlists, &StoreCodec::decodePlaylists, stores, waiting);
    stores.smartPlaylists =
        loadList<QList<SmartPlaylist>>(Store::smartPlaylists, &StoreCodec::decodeSmartPlaylists, stores, waiting);
    stores.deviceProfiles =
        loadList<QList<DeviceProfile>>(Store::deviceProfiles, &StoreCodec::decodeDeviceProfiles, stores, waiting);
    auto podcasts =
        loadList<QList<PodcastStore::Store>>(Store::podcasts, &decodePodcastStoreList, stores, waiting);
    loadRemovedTracks(stores, waiting);
    if (!podcasts.isEmpty()) {
        stores.podcasts = std::move(podcasts.first().podcasts);
        stores.episodes = std::move(podcasts.first().episodes);
    }
    return stores;
}

Library::~Library()
{
    flush();
}

// ---- loading -------------------------------------------------------------

namespace {
// The bytes of a store file. A large one is read into a buffer that may use
// huge pages: faulting in a fresh buffer 4 KiB at a time was most of what
// reading a large store cost (a page fault per 4 KiB, against one per 2 MiB).
class StoreBytes
{
public:
    explicit StoreBytes(qint64 size)
    {
        constexpr qint64 kLarge = qint64(8) << 20;
        if (size >= kLarge) {
            m_buffer = std::make_unique<HugePageBuffer>(size_t(size));
            if (m_buffer->data()) {
                m_data = m_buffer->data();
                m_size = size;
                return;
            }
            m_buffer.reset();
        }
        m_array = QByteArray(size, Qt::Uninitialized);
        m_data = m_array.data();
        m_size = size;
    }

    [[nodiscard]] char *data() { return m_data; }
    [[nodiscard]] qint64 size() const { return m_size; }
    // Valid while this lives (a decoder that writes into mapped bytes makes
    // its own copy); once only.
    [[nodiscard]] QByteArray take()
    {
        return m_buffer ? QByteArray::fromRawData(m_data, m_size) : std::move(m_array);
    }

private:
    std::unique_ptr<HugePageBuffer> m_buffer;
    QByteArray m_array;
    char *m_data = nullptr;
    qint64 m_size = 0;
};

// Reads the whole file; nullptr when it does not exist, throws when it exists
// but cannot be read (or is not a regular file of bounded size).
std::unique_ptr<StoreBytes> readStoreFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return nullptr;
    int openError = 0;
    const int fd = openRegularFile(path, &openError);
    if (fd < 0)
        throw Library::StoreFileError(Library::StoreFileError::Kind::readFailed, path,
                                      FileError(FileError::Kind::readFailed, path, openError).cause());
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || qint64(info.st_size) > kMaxStoreFileBytes)
        throw Library::StoreFileError(Library::StoreFileError::Kind::readFailed, path,
                                      FileError(FileError::Kind::readFailed, path, EFBIG).cause());
    // A large store is read in parts on several threads: the copy from the
    // page cache and the faults of the fresh buffer are most of a read.
    constexpr qint64 kBytesPerPart = qint64(4) << 20;
    const qint64 size = qint64(info.st_size);
    auto data = std::make_unique<StoreBytes>(size);
    std::atomic<int> failure{0};
    parallelFor(int((size + kBytesPerPart - 1) / kBytesPerPart), [&](int part) {
        const qint64 offset = qint64(part) * kBytesPerPart;
        int error = 0;
        if (!readFileAt(fd, offset, std::min(size - offset, kBytesPerPart), data->data() + offset, &error))
            failure = error;
    });
    if (failure != 0)
        throw Library::StoreFileError(Library::StoreFileError::Kind::readFailed, path,
                                      FileError(FileError::Kind::readFailed, path, failure).cause());
    return data;
}
} // namespace

namespace {
// The store's file read and decoded as a whole; nothing when it does not exist.
template<typename List, typename Decode>
List decodeStore(const QString &path, Decode decode)
{
    if constexpr (std::is_same_v<List, RecordList<Track>>) {
        if (auto tracks = StoreCodec::decodeTrackFileInPieces(path))
            return std::move(*tracks);
    }
    // A damaged file is refused at its first structural fault, before all
    // of it is read into memory.
    StoreCodec::checkStructure(path);
    const auto data = readStoreFile(path);
    if (!data)
        return {};
    return decode(data->take());
}
} // namespace

namespace {
// The file never held still long enough to be read whole before the deadline.
struct KeptChanging
{
};
// The file is not to be read at all, for the reason in `words`: it is left
// as it is and not saved over.
struct NotRead
{
    QString words;
};

// Time for the store read: the real clock, or the tests' (see
// LibraryStoreTesting::waitDuringRead), where only the waits pass time.
class ReadClock
{
public:
    explicit ReadClock(QString path) : m_path(std::move(path)) { }
    [[nodiscard]] std::chrono::milliseconds elapsed() const
    {
        if (LibraryStoreTesting::waitDuringRead)
            return m_waited;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    }
    void wait(std::chrono::milliseconds duration)
    {
        if (LibraryStoreTesting::waitDuringRead) {
            m_waited += duration;
            LibraryStoreTesting::waitDuringRead(m_path, duration);
            return;
        }
        QThread::msleep(unsigned(duration.count()));
    }

private:
    QString m_path;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::milliseconds m_waited{0};
};

QString notAFileWords(const QString &name)
{
    return Library::tr("“%1” isn’t a regular file (it may be a pipe, a device or a folder), so Zelto read nothing "
                       "from it and left it as it is. Changes to it in this session won’t be saved; put the real "
                       "file in its place, or move it away, and start Zelto again.")
        .arg(name);
}

QString tooLargeWords(const QString &name, qint64 size)
{
    return Library::tr("“%1” is larger than Zelto reads (%2), so Zelto opened nothing from it and left it as it is. "
                       "Changes to it in this session won’t be saved.")
        .arg(name, QLocale::system().formattedDataSize(size));
}

QString stayedEmptyWords(const QString &name)
{
    return Library::tr("“%1” is empty and stayed empty, so Zelto opened nothing from it and left it as it is. "
                       "Changes to it in this session won’t be saved. If no other program is writing it, move it "
                       "away and start Zelto again.")
        .arg(name);
}

// Another program may rewrite a store in place while it is read (a sync
// tool, an editor, one that truncates and then writes). A read is kept only
// when the file's identity was the same before and after it, so it never
// keeps a mix of two versions. An empty file is never read: it is a save cut
// to nothing and not yet written again, and is waited for as a changing file
// is. A failed read says the file is damaged only when the file held still
// across it and still holds still a while later. While the file keeps
// changing or stays empty, the read waits for it to hold still with content,
// telling `waiting` once, up to a deadline; then it throws KeptChanging (or
// NotRead for a file that stayed empty) and nothing is kept. Only a regular
// file within `bound` is ever opened; anything else throws NotRead.
// `identity` gets the file's identity when the read is sure.
template<typename List, typename Decode>
List readSteadily(const QString &path, const QString &name, qint64 bound, Decode decode, QByteArray *identity,
                  const std::function<void()> &waiting)
{
    using namespace std::chrono_literals;
    const LibraryStoreTesting::ReadTimings &timings = LibraryStoreTesting::readTimings;
    ReadClock clock(path);
    bool told = false;
    const auto around = [&path](bool read) {
        if (LibraryStoreTesting::aroundRead)
            LibraryStoreTesting::aroundRead(path, read);
    };
    const auto hasContent = [&path] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size > 0;
    };
    // Waits until the file has content and its identity stays the same for
    // the quiet time; false when the deadline comes first.
    const auto settle = [&] {
        if (!told && waiting) {
            told = true;
            waiting();
        }
        QByteArray seen = storeFileIdentity(path);
        std::chrono::milliseconds stillSince = clock.elapsed();
        while (clock.elapsed() < timings.deadline) {
            clock.wait(timings.poll);
            const QByteArray now = storeFileIdentity(path);
            if (now != seen) {
                seen = now;
                stillSince = clock.elapsed();
            } else if (clock.elapsed() - stillSince >= timings.quiet && (now.isEmpty() || hasContent())) {
                return true;
            }
        }
        return false;
    };
    const auto gaveUp = [&] {
        if (!hasContent() && QFileInfo::exists(path)) {
            qCWarning(lcLibrary) << path << "stayed empty until the read gave up; nothing was read from it";
            throw NotRead{stayedEmptyWords(name)};
        }
        throw KeptChanging{};
    };
    // The file held still across a failed read: does it still, a while later?
    const auto stillAfterFailure = [&](const QByteArray &before) {
        const std::chrono::milliseconds until = clock.elapsed() + timings.recheckAfterFailure;
        while (clock.elapsed() < until) {
            clock.wait(std::min(timings.poll, until - clock.elapsed()));
            if (storeFileIdentity(path) != before)
                return false;
        }
        return true;
    };
    for (;;) {
        const QByteArray before = storeFileIdentity(path);
        const StoreFileState state = examineStoreFile(path, bound);
        if (state.kind == StoreFileState::Kind::notRegular)
            throw NotRead{notAFileWords(name)};
        if (state.kind == StoreFileState::Kind::tooLarge)
            throw NotRead{tooLargeWords(name, state.size)};
        if (state.kind == StoreFileState::Kind::regular && state.size == 0) {
            qCWarning(lcLibrary) << path << "is empty; waiting for it to be written";
            if (!settle())
                gaveUp();
            continue;
        }
        std::optional<List> list;
        try {
            around(false);
            list = decodeStore<List>(path, decode);
            around(true);
        } catch (...) {
            around(true);
            if (storeFileIdentity(path) == before && hasContent() && stillAfterFailure(before))
                throw;
            qCWarning(lcLibrary) << path << "changed while it was read; reading it again once it holds still";
            if (!settle())
                gaveUp();
            continue;
        }
        if (storeFileIdentity(path) == before) {
            if (identity)
                *identity = before;
            return std::move(*list);
        }
        list.reset();
        qCWarning(lcLibrary) << path << "changed while it was read; reading it again once it holds still";
        if (!settle())
            gaveUp();
    }
}
} // namespace

namespace LibraryStoreTesting {
std::function<void(const QString &path, bool read)> aroundRead;
std::function<void(const QString &path, std::chrono::milliseconds duration)> waitDuringRead;
ReadTimings readTimings;
} // namespace LibraryStoreTesting

void Library::decodeStoreFile(Store store, const QString &path)
{
    switch (store) {
    case Store::library: (void)decodeStore<RecordList<Track>>(path, &StoreCodec::decodeTrackRecords); break;
    case Store::playlists: (void)decodeStore<QList<Playlist>>(path, &StoreCodec::decodePlaylists); break;
    case Store::smartPlaylists:
        (void)decodeStore<QList<SmartPlaylist>>(path, &StoreCodec::decodeSmartPlaylists);
        break;
    case Store::deviceProfiles:
        (void)decodeStore<QList<DeviceProfile>>(path, &StoreCodec::decodeDeviceProfiles);
        break;
    case Store::podcasts: (void)decodeStore<QList<PodcastStore::Store>>(path, &decodePodcastStoreList); break;
    }
}

QString Library::storeName(Store store)
{
    return QString::fromLatin1(storeLabel(store));
}

std::optional<Library::Store> Library::storeNamed(const QString &name)
{
    for (int i = 0; i < storeCount; ++i) {
        if (name == QLatin1String(storeLabel(Store(i))))
            return Store(i);
    }
    return std::nullopt;
}

namespace {

QString waitingWordsFor(const QString &name)
{
    return Library::tr("Zelto is waiting for another program to finish writing “%1”.").arg(name);
}

QString keptChangingWordsFor(const QString &name)
{
    return Library::tr("“%1” was still being written by another program, so Zelto opened nothing from it and left it "
                       "as it is. Changes to it in this session won’t be saved; start Zelto again once the other "
                       "program is done.")
        .arg(name);
}

// What became of a store file that a start did not take in.
struct LoadOutcome
{
    bool failed = false;
    bool keptChanging = false;
    // Not opened, and left as it is: never saved over in this run.
    QString leftAloneWords;
    // Damaged: a copy of its bytes was kept here...
    QString keptAs;
    // ...or could not be made: saves make it first, and are dropped until it is made.
    QString unreadable;
};

int readAll(int fd, char *into, int size)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        return int(got);
    }
}

bool sameBytes(const QString &a, const QString &b)
{
    const int first = openRegularFile(a);
    const int second = openRegularFile(b);
    const auto closing = qScopeGuard([first, second] {
        if (first >= 0)
            ::close(first);
        if (second >= 0)
            ::close(second);
    });
    if (first < 0 || second < 0)
        return false;
    constexpr int kChunk = 1 << 16;
    std::vector<char> x(kChunk), y(kChunk);
    for (;;) {
        const int got = readAll(first, x.data(), kChunk);
        if (got < 0 || readAll(second, y.data(), got) != got || std::memcmp(x.data(), y.data(), size_t(got)) != 0)
            return false;
        if (got == 0)
            return readAll(second, y.data(), 1) == 0;
    }
}

// The damaged file's bytes, copied beside it as "<name>.unreadable-<UTC
// time>". The file itself is never renamed: another program may hold it
// open and write into it later, and its writes would follow the rename. A
// copy of the same bytes an earlier start kept serves again. "" when no
// copy could be made; `changed` when the file changed while it was copied
// (it is being written, not damaged).
QString copyAside(const QString &path, bool *changed)
{
    *changed = false;
    const QByteArray before = storeFileIdentity(path);
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".unreadable-");
    const QFileInfoList earlier =
        info.absoluteDir().entryInfoList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &copy : earlier) {
        if (copy.size() == info.size() && sameBytes(path, copy.filePath())) {
            *changed = storeFileIdentity(path) != before;
            return *changed ? QString() : copy.filePath();
        }
    }
    const QString stamp = dateTimeFromDate(currentDate()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = info.absolutePath() + u'/' + prefix + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = info.absolutePath() + u'/' + prefix + stamp + u'-' + QString::number(n);
    try {
        SafeFileWriter out(target);
        out.open();
        int error = 0;
        const int fd = openRegularFile(path, &error);
        if (fd < 0)
            throw FileError(FileError::Kind::readFailed, path, error);
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        constexpr int kChunk = 1 << 20;
        std::vector<char> buffer(kChunk);
        for (;;) {
            const int got = readAll(fd, buffer.data(), kChunk);
            if (got < 0)
                throw FileError(FileError::Kind::readFailed, path, errno);
            if (got == 0)
                break;
            if (out.write(buffer.data(), got) != got)
                throw FileError(FileError::Kind::writeFailed, target, out.writeErrno() != 0 ? out.writeErrno() : EIO);
        }
        if (storeFileIdentity(path) != before) {
            *changed = true;
            out.discard();
            return {};
        }
        out.commit();
    } catch (const Error &e) {
        qCWarning(lcLibrary) << "cannot keep a copy of the unreadable store file" << path << ":" << e.message();
        return {};
    }
    qCWarning(lcLibrary) << "kept a copy of the unreadable store file" << path << "as" << target;
    return target;
}

void setAside(const QString &path, const QString &name, LoadOutcome &outcome)
{
    bool changed = false;
    const QString copy = copyAside(path, &changed);
    if (changed) {
        outcome.keptChanging = true;
        outcome.leftAloneWords = keptChangingWordsFor(name);
        outcome.unreadable.clear();
    } else if (copy.isEmpty()) {
        outcome.unreadable = path;
    } else {
        outcome.keptAs = copy;
        outcome.unreadable.clear();
    }
}

// Whether a save may replace the store's file now: never one left alone;
// a damaged one once a copy of it is kept.
bool mayReplace(const QString &name, const QString &leftAloneWords, QString &unreadable, QString &keptAs)
{
    if (!leftAloneWords.isEmpty())
        return false;
    if (unreadable.isEmpty())
        return true;
    if (!QFileInfo::exists(unreadable)) {
        unreadable.clear();
        return true;
    }
    LoadOutcome outcome;
    outcome.unreadable = unreadable;
    setAside(unreadable, name, outcome);
    if (!outcome.keptAs.isEmpty()) {
        keptAs = outcome.keptAs;
        unreadable.clear();
    }
    return unreadable.isEmpty();
}

// One store file read as a start reads it (readSteadily), with what became
// of it in `outcome`. Starts that keep stopping while reading the same
// unchanged file (a crash in the reader would make every start crash) have
// it checked apart from the start first (with `checkApart`): only a check
// that fails too, or does not finish, sets it aside. A sound file is read
// whatever happened to earlier starts.
template<typename List, typename Decode>
List loadStoreFile(const QString &path, const QString &name, qint64 bound, Decode decode, LoadOutcome &outcome,
                   const std::function<void(const QString &words)> &waiting, QByteArray *identity, bool checkApart)
{
    QString reason;
    std::optional<StoreLoadMarker> marker;
    try {
        const StoreFileState state = examineStoreFile(path, bound);
        if (state.kind == StoreFileState::Kind::missing)
            return {};
        if (state.kind == StoreFileState::Kind::notRegular)
            throw NotRead{notAFileWords(name)};
        if (state.kind == StoreFileState::Kind::tooLarge)
            throw NotRead{tooLargeWords(name, state.size)};
        std::optional<StoreCheck::Result> check;
        if (checkApart) {
            marker.emplace(path);
            if (marker->needsCheck()) {
                check = StoreCheck::run(name, path);
                static constexpr const char *kOutcomes[] = {"it decodes", "it fails", "it did not finish",
                                                             "it could not run"};
                qCWarning(lcLibrary) << "earlier starts stopped while reading" << path << "; checked apart:"
                                     << kOutcomes[int(check->outcome)] << check->detail;
            }
        }
        if (check && check->outcome == StoreCheck::Outcome::fails) {
            reason = QStringLiteral("earlier starts stopped while reading it, and a check of it failed: ")
                + check->detail;
        } else if (check && check->outcome == StoreCheck::Outcome::unfinished) {
            reason = QStringLiteral("earlier starts stopped while reading it, and a check of it did not finish");
        } else {
            std::function<void()> told;
            if (waiting)
                told = [&waiting, name] { waiting(waitingWordsFor(name)); };
            return readSteadily<List>(path, name, bound, decode, identity, told);
        }
    } catch (const KeptChanging &) {
        // Nothing of it is kept, and it is neither set aside nor saved over.
        qCWarning(lcLibrary) << path << "kept changing until the read gave up; nothing was read from it";
        outcome.failed = true;
        outcome.keptChanging = true;
        outcome.leftAloneWords = keptChangingWordsFor(name);
        return {};
    } catch (const NotRead &notRead) {
        qCWarning(lcLibrary) << "not reading" << path << ":" << notRead.words;
        outcome.failed = true;
        outcome.leftAloneWords = notRead.words;
        return {};
    } catch (const StoreCodecError &e) {
        reason = e.message() + u' ' + e.detail();
    } catch (const Error &e) {
        reason = e.message();
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
    }
    qCWarning(lcLibrary) << "cannot load" << path << ":" << reason;
    outcome.failed = true;
    setAside(path, name, outcome);
    if (!outcome.unreadable.isEmpty() && marker)
        marker->keepForNextStart();
    else if (checkApart)
        QFile::remove(StoreLoadMarker::markerPath(path));
    return {};
}

} // namespace

QString Library::keepCopyOfDamaged(const QString &path)
{
    bool changed = false;
    return copyAside(path, &changed);
}

QString Library::waitingWords(Store store)
{
    return waitingWordsFor(storeName(store));
}

QString Library::keptChangingWords(Store store)
{
    return keptChangingWordsFor(storeName(store));
}

template<typename List, typename Decode>
List Library::loadList(Store store, Decode decode, StoreContents &into,
                       const std::function<void(const QString &words)> &waiting, QByteArray *identity)
{
    LoadOutcome outcome;
    List list = loadStoreFile<List>(storeURL(store).toLocalFile(), storeName(store), kMaxStoreFileBytes, decode,
                                    outcome, waiting, identity, true);
    const size_t s = size_t(store);
    into.failedToLoad[s] = outcome.failed;
    into.keptChanging[s] = outcome.keptChanging;
    into.leftAloneWords[s] = outcome.leftAloneWords;
    into.movedAsidePath[s] = outcome.keptAs;
    into.unreadablePath[s] = outcome.unreadable;
    return list;
}

void Library::loadRemovedTracks(StoreContents &into, const std::function<void(const QString &words)> &waiting)
{
    LoadOutcome outcome;
    RecordList<Track> kept =
        loadStoreFile<RecordList<Track>>(RemovedTracks::path(), RemovedTracks::fileName(), RemovedTracks::maxFileBytes,
                                         &StoreCodec::decodeTrackRecords, outcome, waiting, nullptr, false);
    into.removedTracks = RemovedTracks(std::move(kept));
    into.removedTracksLeftAloneWords = outcome.leftAloneWords;
    into.removedTracksKeptAs = outcome.keptAs;
    into.removedTracksUnreadable = outcome.unreadable;
}

QString Library::notOpenedWords() const
{
    const size_t s = size_t(Store::library);
    if (!m_failedToLoad[s])
        return {};
    if (!m_leftAloneWords[s].isEmpty())
        return tr("Zelto didn’t open “library.json” in this session, so it won’t do this now: it would act as if "
                  "your library were empty. Start Zelto again once “library.json” can be read.");
    return tr("“library.json” couldn’t be read at start, so Zelto won’t do this in this session: it would act as "
              "if your library were empty.");
}

void Library::requireOpened() const
{
    if (const QString words = notOpenedWords(); !words.isEmpty())
        throw LibraryNotOpenedError(words);
}

bool Library::tracksSavesDropped() const
{
    return !m_leftAloneWords[size_t(Store::library)].isEmpty();
}

bool Library::readyToSave(Store store)
{
    const size_t s = size_t(store);
    return mayReplace(storeName(store), m_leftAloneWords[s], m_unreadablePath[s], m_movedAsidePath[s]);
}

// ---- publishing and saving -----------------------------------------------

void Library::scheduleSave(Store store, std::function<void()> job)
{
    if (!readyToSave(store)) {
        qCWarning(lcLibrary) << "save of" << storeLabel(store)
                             << "dropped: its file was not read, and it is still in place";
        return;
    }
    m_writers[size_t(store)]->submit(std::move(job));
}

void Library::setTracks(QList<Track> tracks)
{
    m_trackRecords.assign(RecordList<Track>::fromList(std::move(tracks)));
    changed(Collection::tracks);
}

void Library::setPlaylists(QList<Playlist> playlists)
{
    m_playlistRecords.assign(RecordList<Playlist>::fromList(std::move(playlists)));
    changed(Collection::playlists);
}

void Library::setSmartPlaylists(QList<SmartPlaylist> smartPlaylists)
{
    m_smartPlaylistRecords.assign(RecordList<SmartPlaylist>::fromList(std::move(smartPlaylists)));
    changed(Collection::smartPlaylists);
}

void Library::setDeviceProfiles(QList<DeviceProfile> profiles)
{
    m_deviceProfileRecords.assign(RecordList<DeviceProfile>::fromList(std::move(profiles)));
    changed(Collection::deviceProfiles);
}

void Library::setPodcasts(QList<Podcast> podcasts)
{
    m_podcastRecords.assign(RecordList<Podcast>::fromList(std::move(podcasts)));
    changed(Collection::podcasts);
}

void Library::setEpisodes(QList<Episode> episodes)
{
    m_episodeRecords.assign(storedEpisodes(std::move(episodes)));
    noteEpisodeChangeToAll();
    changed(Collection::episodes);
}

void Library::setPodcastsAndEpisodes(QList<Podcast> podcasts, QList<Episode> episodes)
{
    Batch batch(*this);
    setPodcasts(std::move(podcasts));
    setEpisodes(std::move(episodes));
}

Library::Batch::Batch(Library &library) : m_library(library)
{
    ++m_library.m_batchDepth;
}

Library::Batch::~Batch()
{
    if (--m_library.m_batchDepth == 0)
        m_library.publishPending();
}

void Library::changed(Collection collection)
{
    m_unpublished[size_t(collection)] = true;
    if (m_batchDepth == 0)
        publishPending();
}

namespace {
Library::Store storeOf(int collection)
{
    static constexpr std::array<Library::Store, 6> kStores{Library::Store::library, Library::Store::playlists,
                                                           Library::Store::smartPlaylists,
                                                           Library::Store::deviceProfiles, Library::Store::podcasts,
                                                           Library::Store::podcasts};
    return kStores[size_t(collection)];
}
} // namespace

// Saves are handed over before the signals go out, and the pending marks are
// cleared first: a handler that changes the library again publishes (and
// saves) that change on its own.
void Library::publishPending()
{
    const auto unpublished = std::exchange(m_unpublished, {});
    std::array<RecordChanges, collectionCount> changes;
    changes[size_t(Collection::tracks)] = m_trackRecords.takeChanges();
    changes[size_t(Collection::playlists)] = m_playlistRecords.takeChanges();
    changes[size_t(Collection::smartPlaylists)] = m_smartPlaylistRecords.takeChanges();
    changes[size_t(Collection::deviceProfiles)] = m_deviceProfileRecords.takeChanges();
    changes[size_t(Collection::podcasts)] = m_podcastRecords.takeChanges();
    changes[size_t(Collection::episodes)] = m_episodeRecords.takeChanges();

    std::array<bool, storeCount> saves{};
    for (int c = 0; c < collectionCount; ++c) {
        if (unpublished[size_t(c)])
            saves[size_t(storeOf(c))] = true;
    }
    for (int s = 0; s < storeCount; ++s) {
        if (saves[size_t(s)])
            saveLater(Store(s));
    }

    using RowSignal = void (Library::*)(const RecordChanges &);
    using ListSignal = void (Library::*)();
    static constexpr std::array<RowSignal, collectionCount> kRowSignals{
        &Library::trackRowsChanged,         &Library::playlistRowsChanged, &Library::smartPlaylistRowsChanged,
        &Library::deviceProfileRowsChanged, &Library::podcastRowsChanged,  &Library::episodeRowsChanged};
    static constexpr std::array<ListSignal, collectionCount> kListSignals{
        &Library::tracksChanged,         &Library::playlistsChanged, &Library::smartPlaylistsChanged,
        &Library::deviceProfilesChanged, &Library::podcastsChanged,  &Library::episodesChanged};
    QPointer self(this);
    for (int c = 0; c < collectionCount; ++c) {
        if (!unpublished[size_t(c)])
            continue;
        if (!changes[size_t(c)].isEmpty())
            Q_EMIT(this->*kRowSignals[size_t(c)])(changes[size_t(c)]);
        if (!self)
            return;
        Q_EMIT(this->*kListSignals[size_t(c)])();
        if (!self)
            return;
    }
    makeTrackRoomSoon();
}

// The track index grows a step at a time in events of its own, before many
// arrivals at once (an import's commit) would have to grow it.
void Library::makeTrackRoomSoon()
{
    if (m_makingTrackRoom || !m_trackRecords.wantsRoom())
        return;
    m_makingTrackRoom = true;
    QTimer::singleShot(0, this, [this] {
        m_trackRecords.makeRoom();
        m_makingTrackRoom = false;
        makeTrackRoomSoon();
    });
}

// The track index and the signature groups of a large library are built on
// the pool while the window starts, so the first edit or lookup does not
// build them on the window's thread. Whatever was built here meanwhile, or a
// list that changed meanwhile, is kept; that first use then builds as before.
void Library::buildTrackLookupsAhead()
{
    constexpr qsizetype kAheadFrom = 4096;   // below this a first use costs under a millisecond
    if (m_trackRecords.list().size() < kAheadFrom)
        return;
    m_buildingTrackLookups = true;
    auto copy = std::make_shared<RecordCollection<Track>>(m_trackRecords.workingCopy(m_trackRecords.list()));
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this,
            [this, watcher, copy, base = m_trackRecords.list()]() mutable {
                watcher->deleteLater();
                m_buildingTrackLookups = false;
                if (m_trackRecords.takeLookups(*copy, base))
                    makeTrackRoomSoon();
                // Frees what was not taken, and the copy's share of the records, off this thread.
                releaseOnPool(std::exchange(copy, {}), std::exchange(base, {}));
                Q_EMIT trackLookupsBuilt();
            });
    watcher->setFuture(QtConcurrent::run(utilityPool(), [copy] { copy->buildLookups(true); }));
}

// The snapshot shares every record with the live list, so handing it over
// costs nothing; records replaced meanwhile are freed by whichever side
// drops them last.
void Library::saveLater(Store store)
{
    switch (store) {
    case Store::library:
        scheduleSave(store, [snapshot = m_trackRecords.list(), told = m_onTracksWritten] {
            saveTrackRecords(snapshot);
            // This writer alone replaces the file, so it is the one just written.
            if (told)
                told(snapshot, storeFileIdentity(libraryURL().toLocalFile()));
        });
        break;
    case Store::playlists:
        scheduleSave(store, [snapshot = m_playlistRecords.list()] { savePlaylists(snapshot); });
        break;
    case Store::smartPlaylists:
        scheduleSave(store, [snapshot = m_smartPlaylistRecords.list()] { saveSmartPlaylists(snapshot); });
        break;
    case Store::deviceProfiles:
        scheduleSave(store, [snapshot = m_deviceProfileRecords.list()] { saveDeviceProfiles(snapshot); });
        break;
    case Store::podcasts:
        if (isLanding())
            holdPodcastSave();
        else
            submitPodcastSave();
        break;
    }
}

// While feeds land, one save waits for them all, but never longer than a
// few seconds: landings that follow one another (a refresh of every
// podcast) must not keep other changes unsaved for minutes.
void Library::holdPodcastSave()
{
    if (std::exchange(m_podcastSaveHeld, true))
        return;
    constexpr int kLongestHoldMs = 5000;
    QTimer::singleShot(kLongestHoldMs, this, [this, held = ++m_podcastSaveHolds] {
        if (m_podcastSaveHeld && m_podcastSaveHolds == held) {
            m_podcastSaveHeld = false;
            submitPodcastSave();
        }
    });
}

// Written from the shared records themselves: a copy into plain lists would
// hold every episode twice while it is written.
void Library::submitPodcastSave()
{
    scheduleSave(Store::podcasts, [podcasts = m_podcastRecords.list(), episodes = m_episodeRecords.list()] {
        savePodcastRecords(podcasts, episodes);
    });
}

void Library::setDownloadProgress(QHash<QUuid, double> progress)
{
    if (progress == m_downloadProgress)
        return;
    m_downloadProgress = std::move(progress);
    Q_EMIT downloadProgressChanged();
}

void Library::keepRemovedTracks(const QList<Track> &tracks)
{
    if (tracks.isEmpty())
        return;
    if (const qsizetype forgotten = m_removedTracks.add(tracks); forgotten > 0) {
        qCWarning(lcLibrary) << "forgot the" << forgotten << "removed tracks that left the library longest ago";
        Q_EMIT notice(NoticeKind::removedTracksForgotten,
                      forgotten == 1
                          ? tr("Zelto remembers the tracks that leave the library, so that they come back with their "
                               "files, up to %L1 of them; it no longer remembers the one that left longest ago: should "
                               "its file come back, it returns as a new track.")
                                .arg(RemovedTracks::keptAtMost())
                          : tr("Zelto remembers the tracks that leave the library, so that they come back with their "
                               "files, up to %L1 of them; it no longer remembers the %L2 that left longest ago: should "
                               "their files come back, they return as new tracks.")
                                .arg(RemovedTracks::keptAtMost())
                                .arg(forgotten));
    }
    saveRemovedTracks();
}

void Library::saveRemovedTracks()
{
    if (!mayReplace(RemovedTracks::fileName(), m_removedTracksLeftAloneWords, m_removedTracksUnreadable,
                    m_removedTracksKeptAs)) {
        qCWarning(lcLibrary) << "save of" << RemovedTracks::fileName()
                             << "dropped: its file was not read, and it is still in place";
        return;
    }
    m_removedTracksWriter->submit([kept = m_removedTracks.tracks()] { RemovedTracks::save(kept); });
}

int Library::missingTrackCount() const
{
    return m_watch->missingCount();
}

QHash<QUuid, QUuid> Library::giveBackRemovedTracks(QList<Track> &tracks)
{
    const QHash<QUuid, QUuid> replaced =
        giveBack(m_removedTracks, tracks, [this](const QUuid &id) { return findTrack(id); });
    if (!replaced.isEmpty()) {
        qCInfo(lcLibrary) << "gave back" << replaced.size() << "removed tracks whose files returned";
        saveRemovedTracks();
    }
    return replaced;
}

QHash<QUuid, QUuid> Library::giveBack(RemovedTracks &removed, QList<Track> &tracks,
                                      const std::function<const Track *(const QUuid &)> &find)
{
    QHash<QUuid, QUuid> replaced;
    if (removed.isEmpty())
        return replaced;
    for (Track &track : tracks) {
        const Track *held = find(track.id);
        if (held && held->url == track.url)
            continue;   // already in the library: not a file coming back
        const std::optional<Track> kept = removed.takeBack(track);
        if (!kept || (kept->id != track.id && find(kept->id)))
            continue;
        replaced.insert(track.id, kept->id);
        track = track.preservingIdentity(*kept);
    }
    return replaced;
}

void Library::flush()
{
    // What landed so far is kept, also when a quit cuts a landing short.
    if (std::exchange(m_podcastSaveHeld, false))
        submitPodcastSave();
    m_removedTracksWriter->flush();
    for (auto &writer : m_writers)
        writer->flush();
}

int Library::saveCount(Store store) const
{
    return m_writers[size_t(store)]->submittedCount();
}

int Library::writeCount(Store store) const
{
    return m_writers[size_t(store)]->writtenCount();
}

// ---- locations and save functions -----------------------------------------

void Library::saveTracks(const QList<Track> &tracks)
{
    writeStore(libraryURL(), [&](QIODevice &device) { return StoreCodec::writeTracks(tracks, device); });
}

void Library::saveTrackRecords(const RecordList<Track> &tracks)
{
    writeStore(libraryURL(), [&](QIODevice &device) { return StoreCodec::writeTracks(tracks, device); });
}

void Library::savePlaylists(const QList<Playlist> &playlists)
{
    writeStore(playlistsURL(), bytes([&] { return StoreCodec::encodePlaylists(playlists); }));
}

void Library::saveSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists)
{
    writeStore(smartPlaylistsURL(), bytes([&] { return StoreCodec::encodeSmartPlaylists(smartPlaylists); }));
}

void Library::saveDeviceProfiles(const QList<DeviceProfile> &profiles)
{
    writeStore(deviceProfilesURL(), bytes([&] { return StoreCodec::encodeDeviceProfiles(profiles); }));
}

void Library::savePodcasts(const QList<Podcast> &podcasts, const QList<Episode> &episodes)
{
    writeStore(podcastsURL(),
               [&](QIODevice &device) { return StoreCodec::writePodcastStore(podcasts, episodes, device); });
}

void Library::savePodcastRecords(const RecordList<Podcast> &podcasts, const RecordList<StoredEpisode> &episodes)
{
    writeStore(podcastsURL(),
               [&](QIODevice &device) { return StoreCodec::writePodcastStore(podcasts, episodes, device); });
}

} // namespace zelto
