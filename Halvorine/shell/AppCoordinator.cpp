#include "shell/AppCoordinator.h"

#include "shell/AppSettings.h"
#include "library/Library.h"
#include "music/AlbumFirstPass.h"
#include "music/SavedFirstAlbums.h"
#include "stores/StoreLoadMarker.h"
#include "StoreLocations.h"

#include "Concurrency.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelto {

namespace {

// Every write of a large library saves its first albums anew, so the next
// start shows them whatever changed.
Library *savingFirstAlbums(Library *library)
{
    library->setOnTracksWritten([](const RecordList<Track> &tracks, const QByteArray &fileIdentity) {
        if (tracks.size() < AlbumFirstPass::kAheadMinTracks || fileIdentity.isEmpty())
            return;
        try {
            (void)SavedFirstAlbums::save(fileIdentity,
                                         AlbumFirstPass::first(tracks, false, AlbumFirstPass::kScreenfulAlbums));
        } catch (const std::exception &) {
            // Not the library's save: only the next start is slower.
        }
    });
    return library;
}

// The start's read runs before any coordinator exists: what it waits for is
// kept here (GUI thread only) and shown by whichever coordinator is current.
QString &pendingOpeningWords()
{
    static QString words;
    return words;
}
QPointer<AppCoordinator> &currentCoordinator()
{
    static QPointer<AppCoordinator> coordinator;
    return coordinator;
}

// Called on the reading thread.
void tellOpeningWords(const QString &words)
{
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [words] {
            pendingOpeningWords() = words;
            if (AppCoordinator *coordinator = currentCoordinator())
                coordinator->setOpeningWords(words);
        }, Qt::QueuedConnection);
}

} // namespace

AppCoordinator::AppCoordinator(AppSettings *settings, QObject *parent)
    : AppCoordinator(settings, std::nullopt, parent)
{
}

AppCoordinator::AppCoordinator(AppSettings *settings, std::optional<Library::StoreContents> stores, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    currentCoordinator() = this;
    m_isOnboarded = m_settings->isOnboarded();
    if (m_isOnboarded) {
        if (const auto root = libraryRootURL())
            m_library = savingFirstAlbums(stores ? new Library(*root, std::move(*stores), this)
                                                 : new Library(*root, this));
    }
}

AppCoordinator::AppCoordinator(AppSettings *settings, StoresAhead ahead, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    currentCoordinator() = this;
    m_openingWords = pendingOpeningWords();
    m_isOnboarded = m_settings->isOnboarded();
    const std::optional<QUrl> root = m_isOnboarded ? libraryRootURL() : std::nullopt;
    if (!root) {
        AlbumFirstPass::dropSaved();
        return;  // a read started anyway ends on its own
    }
    if (!ahead.m_started) {
        m_library = savingFirstAlbums(new Library(*root, this));
        return;
    }
    // Nothing can be saved meanwhile: there is no library to save from.
    m_opening = true;
    if (ahead.m_deferred) {
        m_deferredRoot = *root;
        m_savedFor = ahead.m_savedFor;
        return;
    }
    m_reading = ahead.m_reading;
    openWhenRead(*root);
}

void AppCoordinator::openWhenRead(const QUrl &root)
{
    auto *watcher = new QFutureWatcher<Library::StoreContents>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, root] {
        watcher->deleteLater();
        if (!m_opening)
            return;  // another library was opened meanwhile
        // Tiles a grid did not take are of no use now.
        AlbumFirstPass::dropSaved();
        m_library = savingFirstAlbums(new Library(root, m_reading.takeResult(), this));
        m_opening = false;
        setOpeningWords(QString());
        Q_EMIT libraryChanged();
        Q_EMIT openingChanged();
    });
    watcher->setFuture(m_reading);
}

void AppCoordinator::readAfterFirstFrame()
{
    if (!m_deferredRoot)
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible()) {
            // Queued: the swap may be reported from the render thread.
            connect(quick, &QQuickWindow::frameSwapped, this, &AppCoordinator::startDeferredRead,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
    }
    // A window that is never exposed draws nothing.
    QTimer::singleShot(kLongestFirstFrameWait, this, &AppCoordinator::startDeferredRead);
}

void AppCoordinator::startDeferredRead()
{
    const std::optional<QUrl> root = std::exchange(m_deferredRoot, std::nullopt);
    if (!root || !m_opening)
        return;
    m_reading = StoresAhead::read(true, false, m_savedFor);
    openWhenRead(*root);
}

AppCoordinator::StoresAhead AppCoordinator::StoresAhead::start()
{
    StoresAhead ahead;
    const AppSettings settings;
    if (!settings.isOnboarded() || !libraryRootURL())
        return ahead;
    // A start opens on the music screen, in the mode it was left in, and a
    // window's albums are in artist order until the person picks another.
    const bool albumsShown = settings.musicViewMode() != QLatin1String("Songs");
    ahead.m_started = true;
    if (albumsShown) {
        // Tiles saved for the very file about to be read: the window shows
        // them at once, and the read waits for it rather than slowing it
        // down. Not after a read that stopped: that file is read first.
        const QString path = StoreLocations::libraryURL().toLocalFile();
        if (!QFileInfo::exists(StoreLoadMarker::markerPath(path))) {
            const QByteArray identity = storeFileIdentity(path);
            if (auto albums = SavedFirstAlbums::load(identity)) {
                AlbumFirstPass::offerSaved(std::move(*albums));
                ahead.m_deferred = true;
                ahead.m_savedFor = identity;
                return ahead;
            }
        }
    }
    ahead.m_reading = read(albumsShown, true, {});
    return ahead;
}

QFuture<Library::StoreContents> AppCoordinator::StoresAhead::read(bool albumsShown, bool beside, QByteArray savedFor)
{
    // The QML engine's loader works meanwhile on its own thread: the decode
    // leaves it a core until it is done.
    QThreadPool *decoders = computePool();
    const int decoderCount = decoders->maxThreadCount();
    if (beside)
        decoders->setMaxThreadCount(std::max(1, decoderCount - 1));
    return QtConcurrent::run(userInitiatedPool(), [decoderCount, albumsShown, beside, savedFor] {
        const auto restore = qScopeGuard([decoderCount, beside] {
            if (beside)
                computePool()->setMaxThreadCount(decoderCount);
        });
        Library::StoreContents stores = Library::readStoresTellingWaits(&tellOpeningWords);
        if (albumsShown && stores.tracks.size() >= AlbumFirstPass::kAheadMinTracks) {
            // Saved for the next start, unless they are already.
            std::function<void(const std::vector<AlbumFirstPass::Album> &)> save;
            if (const QByteArray identity = stores.libraryFileIdentity; !identity.isEmpty() && identity != savedFor)
                save = [identity](const std::vector<AlbumFirstPass::Album> &albums) {
                    (void)SavedFirstAlbums::save(identity, albums);
                };
            AlbumFirstPass::startAhead(stores.tracks, false, AlbumFirstPass::kScreenfulAlbums, std::move(save));
        }
        return stores;
    });
}

std::optional<Library::StoreContents> AppCoordinator::StoresAhead::take()
{
    if (!std::exchange(m_started, false))
        return std::nullopt;
    if (std::exchange(m_deferred, false)) {
        AlbumFirstPass::dropSaved();
        m_reading = read(false, false, {});
    }
    QFutureWatcher<Library::StoreContents> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(m_reading);
    if (!m_reading.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A quit asked for meanwhile ends the loop early; the read still finishes.
    m_reading.waitForFinished();
    return m_reading.takeResult();
}

AppCoordinator::~AppCoordinator() = default;

void AppCoordinator::setOpeningWords(const QString &words)
{
    if (words == m_openingWords)
        return;
    m_openingWords = words;
    Q_EMIT openingWordsChanged();
}

void AppCoordinator::completeOnboarding(const QUrl &libraryRoot, bool copyFiles)
{
    m_settings->setLibraryRootPath(libraryRoot.toLocalFile());
    m_settings->setCopyImportedFiles(copyFiles);
    m_settings->setIsOnboarded(true);
    QDir().mkpath(libraryRoot.toLocalFile());
    // A read still going on at start is of the same files: it ends first,
    // and what it read is dropped.
    const bool wasOpening = std::exchange(m_opening, false);
    m_deferredRoot.reset();
    AlbumFirstPass::dropSaved();
    if (wasOpening)
        m_reading.waitForFinished();
    if (m_library)
        m_library->deleteLater();
    m_library = savingFirstAlbums(new Library(libraryRoot, this));
    Q_EMIT libraryChanged();
    if (wasOpening)
        Q_EMIT openingChanged();
    if (!m_isOnboarded) {
        m_isOnboarded = true;
        Q_EMIT isOnboardedChanged();
    }
}

std::optional<QUrl> AppCoordinator::libraryRootFromText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QString path = text;
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (QDir::isRelativePath(path))
        path = QDir::home().filePath(path);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

void AppCoordinator::completeOnboardingFromText(const QString &text, bool copyFiles)
{
    const auto root = libraryRootFromText(text);
    if (!root)
        return;
    const QString error = prepareLibraryFolder(root->toLocalFile());
    if (m_onboardingError != error) {
        m_onboardingError = error;
        Q_EMIT onboardingErrorChanged();
    }
    if (error.isEmpty())
        completeOnboarding(*root, copyFiles);
}

QString AppCoordinator::prepareLibraryFolder(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // One level at a time, so the error names the cause (mkpath only says no).
    QString made;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        made += u'/' + part;
        struct stat info {};
        if (::stat(QFile::encodeName(made).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return tr("Can’t use “%1”: “%2” is a file, not a folder.").arg(shown, made);
            continue;
        }
        if (::mkdir(QFile::encodeName(made).constData(), 0777) != 0 && errno != EEXIST)
            return tr("Can’t create the folder “%1”: %2.").arg(shown, qt_error_string(errno));
    }
    // A file made and removed again proves the folder takes new files.
    const QByteArray probe = QFile::encodeName(path + QStringLiteral("/.zelto-write-check-")
                                               + QString::number(::getpid()) + QStringLiteral(".tmp"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return tr("Can’t write to the folder “%1”: %2.").arg(shown, qt_error_string(errno));
    ::close(fd);
    ::unlink(probe.constData());
    return {};
}

QString AppCoordinator::defaultLibraryPath()
{
    return QDir::home().filePath(QStringLiteral("Music/Halvorine"));
}

std::optional<QUrl> AppCoordinator::libraryRootURL()
{
    const QSettings settings(AppSettings::organization, AppSettings::application);
    const QVariant path = settings.value(QStringLiteral("libraryRootPath"));
    if (!path.isValid())
        return std::nullopt;
    return QUrl::fromLocalFile(path.toString());
}

} // namespace zelto
