/*
 * Serves track covers to QML asynchronously. requestImageResponse answers from the byte-bounded
 * ThumbnailCache when it can; otherwise it queues serve onto the GUI thread, where the library is
 * found, waiting for it to open or for its track index to be built. load then takes the bytes from
 * the track or the library's artwork cache and decodes them on a two-thread pool, caching and
 * finishing with the result. Every queued call holds a copy of the shared_ptr to Shared, so that
 * state lives as long as any request needs it. A request cancelled before decoding is finished
 * empty and counted as skipped.
 */
#include "shell/ArtworkImageProvider.h"
#include "podcasts/PodcastArtworkProvider.h"

#include "library/Library.h"
#include "shell/AppCoordinator.h"
#include "shell/ZeltoApp.h"
#include "tags/ArtworkCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>

#include <qcoro/qcorotask.h>

#include <array>
#include <atomic>

namespace zelto {

ThumbnailCache::ThumbnailCache(qint64 budgetBytes)
{
    // QCache's cost limit is this byte budget; each entry costs its image's size in bytes.
    m_images.setMaxCost(budgetBytes);
}

std::optional<QImage> ThumbnailCache::find(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // Returns a copy, so the caller keeps the image even if QCache later evicts it.
    if (const QImage *image = m_images.object(key))
        return *image;
    return std::nullopt;
}

void ThumbnailCache::insert(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    // Cost is at least 1 byte; QCache owns the new QImage and deletes it at once if its cost
    // exceeds the whole budget.
    m_images.insert(key, new QImage(image), std::max<qint64>(1, image.sizeInBytes()));
}

void ThumbnailCache::forgetTrack(const QUuid &trackID)
{
    // Keys start with the request id as written, so they match only ids written in this form, as
    // artworkSource writes them.
    const QString prefix = trackID.toString(QUuid::WithoutBraces).toUpper();
    QMutexLocker lock(&m_mutex);
    // A copy of the keys, so removing entries does not disturb the loop.
    const QList<QString> keys = m_images.keys();
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            m_images.remove(key);
    }
}

void ThumbnailCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_images.clear();
}

qint64 ThumbnailCache::heldBytes()
{
    QMutexLocker lock(&m_mutex);
    return m_images.totalCost();
}

QQuickTextureFactory *ArtworkImageResponse::textureFactory() const
{
    // Built from a copy taken under the lock, as finish may be writing from a pool thread.
    return QQuickTextureFactory::textureFactoryForImage(image());
}

QImage ArtworkImageResponse::image() const
{
    QMutexLocker lock(&m_mutex);
    return m_image;
}

QString ArtworkImageResponse::errorString() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

void ArtworkImageResponse::finish(const QImage &image, const QString &error)
{
    {
        QMutexLocker lock(&m_mutex);
        m_image = image;
        m_error = error;
    }
    // Emitted after the lock is released, so a slot that calls image() does not block on the
    // mutex.
    Q_EMIT finished();
}

// State shared by the provider and every queued request, decode and connection.
struct ArtworkImageProvider::Shared
{
    LibraryLookup library;
    OpeningWait whenOpened;
    // Also the context for the library connections below, so destroying Shared disconnects them.
    QObject gui;  // lives on the GUI thread: requests hop there to reach the library
    QThreadPool decoders;
    std::shared_ptr<ThumbnailCache> thumbnails;
    QPointer<Library> watched;
    // Counted from pool threads, hence atomic.
    std::atomic<int> decodes{0};
    std::atomic<int> skipped{0};
};

namespace {

// Declared ahead because serve starts loads and load is defined further down.
QCoro::Task<> load(std::shared_ptr<ArtworkImageProvider::Shared> shared, QPointer<Library> library, Track track,
                   ArtworkImageResponse *response, QString key, QSize size);

// On the GUI thread, where the library is.
void serve(const std::shared_ptr<ArtworkImageProvider::Shared> &shared, ArtworkImageResponse *response,
           const QUuid &trackID, const QString &key, const QSize &size)
{
    Library *library = shared->library ? shared->library() : nullptr;
    // Tiles a start shows before its library is read ask meanwhile.
    if (!library && !response->cancelled() && shared->whenOpened
        && shared->whenOpened([shared, response, trackID, key, size] { serve(shared, response, trackID, key, size); }))
        return;
    // The first lookup would build the whole track index on this thread:
    // the one being built on the pool serves once it lands.
    if (library && library->isBuildingTrackLookups() && !library->isTrackIndexed() && !response->cancelled()) {
        // Shared by both waits so that whichever fires first disconnects the other as well.
        auto waits = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        const auto stopWaiting = [waits] {
            for (const QMetaObject::Connection &wait : *waits)
                QObject::disconnect(wait);
        };
        (*waits)[0] = QObject::connect(library, &Library::trackLookupsBuilt, &shared->gui,
                                       [shared, response, trackID, key, size, stopWaiting] {
                                           // Disconnects before serving again; serve then finds
                                           // the index built and looks the track up.
                                           stopWaiting();
                                           serve(shared, response, trackID, key, size);
                                       });
        // A library closed meanwhile has no picture to give.
        (*waits)[1] = QObject::connect(library, &QObject::destroyed, &shared->gui, [response, stopWaiting] {
            stopWaiting();
            response->finish({});
        });
        return;
    }
    // No library or no such track finishes empty, because a response must be finished once.
    const Track *track = library ? library->findTrack(trackID) : nullptr;
    if (!track || response->cancelled()) {
        response->finish({});
        return;
    }
    // Rewires only when the library changes; QPointer reads null once the old library is
    // destroyed, and its connections go with it.
    if (shared->watched != library) {
        if (shared->watched)
            QObject::disconnect(&shared->watched->artworkCache(), nullptr, &shared->gui, nullptr);
        shared->watched = library;
        QObject::connect(&library->artworkCache(), &ArtworkCache::artworkChanged, &shared->gui,
                         [thumbnails = shared->thumbnails](const QUuid &changed) { thumbnails->forgetTrack(changed); });
        QObject::connect(&library->artworkCache(), &ArtworkCache::allArtworkChanged, &shared->gui,
                         [thumbnails = shared->thumbnails] { thumbnails->clear(); });
    }
    load(shared, library, *track, response, key, size);
}

} // namespace

ArtworkImageProvider::ArtworkImageProvider(LibraryLookup library, qint64 thumbnailBudget)
    : m_shared(std::make_shared<Shared>())
    , m_thumbnails(std::make_shared<ThumbnailCache>(thumbnailBudget))
{
    m_shared->library = std::move(library);
    m_shared->thumbnails = m_thumbnails;
    // At most two covers are decoded at once.
    m_shared->decoders.setMaxThreadCount(2);
    m_shared->decoders.setObjectName(QStringLiteral("artwork decoders"));
}

ArtworkImageProvider::~ArtworkImageProvider()
{
    // Drops decodes still queued; running ones keep Shared alive through their capture.
    m_shared->decoders.clear();
}

void ArtworkImageProvider::setOpeningWait(OpeningWait wait)
{
    m_shared->whenOpened = std::move(wait);
}

int ArtworkImageProvider::decodeCount() const
{
    return m_shared->decodes;
}

int ArtworkImageProvider::skippedCount() const
{
    return m_shared->skipped;
}

QImage ArtworkImageProvider::decode(const QByteArray &bytes, const QSize &requested)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Read from the header without decoding; invalid when the reader cannot tell the size.
    const QSize full = reader.size();
    if (full.isValid() && (requested.width() > 0 || requested.height() > 0)) {
        // Example: a 1200x800 cover asked at 300x0 gets the bound 300x800 and is fitted to
        // 300x200; asked at 2000x2000 it fits to 2000x1333, wider than the cover, so it is decoded
        // at full size and never enlarged.
        const QSize bound(requested.width() > 0 ? requested.width() : full.width(),
                          requested.height() > 0 ? requested.height() : full.height());
        const QSize fitted = full.scaled(bound, Qt::KeepAspectRatio);
        // Decoding at the smaller size is what keeps a large cover cheap.
        if (fitted.width() < full.width() && !fitted.isEmpty())
            reader.setScaledSize(fitted);
    }
    return reader.read();
}

QQuickImageResponse *ArtworkImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ArtworkImageResponse;
    // The first path segment: for "<id>/3" the id; text that does not parse gives a null id.
    const QUuid trackID(id.section(QLatin1Char('/'), 0, 0));
    // Each id, revision and size is cached on its own, for example "<id>/3@96x96".
    const QString key = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x')
                        + QString::number(requestedSize.height());
    if (trackID.isNull()) {
        // An id that does not parse finishes with a null image.
        QMetaObject::invokeMethod(response, [response] { response->finish({}); }, Qt::QueuedConnection);
        return response;
    }
    if (const auto image = m_thumbnails->find(key)) {
        // After the engine has connected to the response.
        QMetaObject::invokeMethod(response, [response, image = *image] { response->finish(image); },
                                  Qt::QueuedConnection);
        return response;
    }
    // The lambda holds its own copy, so Shared stays alive until serve has run.
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(
        &m_shared->gui, [shared, response, trackID, key, requestedSize] { serve(shared, response, trackID, key, requestedSize); },
        Qt::QueuedConnection);
    return response;
}

namespace {

// Parameters are taken by value, since references would dangle across the co_await.
QCoro::Task<> load(std::shared_ptr<ArtworkImageProvider::Shared> shared, QPointer<Library> library, Track track,
                   ArtworkImageResponse *response, QString key, QSize size)
{
    // The track's picture in memory comes first; the cache reads the file.
    std::optional<QByteArray> bytes = track.artworkData;
    // The QPointer is null if the library was destroyed since serve.
    if (!bytes && library)
        bytes = co_await library->artworkCache().artwork(track);
    if (!bytes || response->cancelled()) {
        // Only a cancelled request that had bytes counts as skipped; missing bytes do not.
        if (bytes)
            ++shared->skipped;
        response->finish({});
        co_return;
    }
    shared->decoders.start([shared, response, key, size, bytes = *bytes] {
        // Checked again, because the request may be cancelled while it waits in the pool queue.
        if (response->cancelled()) {
            ++shared->skipped;
            response->finish({});
            return;
        }
        ++shared->decodes;
        const QImage image = ArtworkImageProvider::decode(bytes, size);
        // A null image is not cached, so the next request tries again.
        if (!image.isNull())
            shared->thumbnails->insert(key, image);
        response->finish(image);
    });
}

} // namespace

void addArtworkImageProvider(QQmlEngine *engine)
{
    auto *provider = new ArtworkImageProvider([]() -> Library * {
        ZeltoApp *app = ZeltoApp::instance();
        return app && app->coordinator() ? app->coordinator()->library() : nullptr;
    });
    // When the coordinator is opening, retry is connected once to its next openingChanged and true
    // tells serve to wait.
    provider->setOpeningWait([](std::function<void()> retry) {
        ZeltoApp *app = ZeltoApp::instance();
        AppCoordinator *coordinator = app ? app->coordinator() : nullptr;
        if (!coordinator || !coordinator->isOpening())
            return false;
        QObject::connect(coordinator, &AppCoordinator::openingChanged, coordinator, std::move(retry),
                         Qt::SingleShotConnection);
        return true;
    });
    // The engine takes ownership of the provider.
    engine->addImageProvider(QStringLiteral("artwork"), provider);
    addPodcastArtworkProvider(engine);
}

QString artworkSource(const QUuid &trackID, int revision)
{
    // Upper case without braces, the form forgetTrack matches when it drops a track's thumbnails.
    return QStringLiteral("image://artwork/") + trackID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/')
           + QString::number(revision);
}

} // namespace zelto
