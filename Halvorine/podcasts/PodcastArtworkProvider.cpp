#include "podcasts/PodcastArtworkProvider.h"

#include "Concurrency.h"
#include "platform/SafeFileWriter.h"
#include "podcasts/PodcastNetwork.h"
#include "shell/ArtworkImageProvider.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <exception>

namespace zelto {

struct PodcastArtworkProvider::Shared
{
    QString folder;
    QObject gui;  // lives on the GUI thread, where the network client is awaited
    QThreadPool workers;
};

namespace {

// Delivered on the response's own thread, so it arrives after the engine has
// connected to the response however fast the picture came (a cached file is
// read in no time).
void finishLater(ArtworkImageResponse *response, QImage image)
{
    // A picture that could not be fetched or decoded fails the load, so the
    // view keeps its placeholder instead of showing an empty, "ready" image.
    const QString error = image.isNull() && !response->cancelled() ? QStringLiteral("The artwork could not be loaded")
                                                                     : QString();
    QMetaObject::invokeMethod(
        response, [response, image, error] { response->finish(image, error); }, Qt::QueuedConnection);
}

// On a worker: the picture decoded, and kept in the cache when it came from
// the network.
void decodeAndFinish(ArtworkImageResponse *response, QByteArray bytes, QString path, QSize size, bool fromNetwork)
{
    const QImage image = response->cancelled() ? QImage() : ArtworkImageProvider::decode(bytes, size);
    if (fromNetwork && !image.isNull()) {
        try {
            SafeFileWriter writer(path);
            writer.open();
            writer.write(bytes);
            writer.commit();
        } catch (const std::exception &) {
            // Only a cache: the picture is fetched again next time.
        }
    }
    finishLater(response, image);
}

QCoro::Task<> fetch(std::shared_ptr<PodcastArtworkProvider::Shared> shared, ArtworkImageResponse *response, QUrl url,
                    QString path, QSize size)
{
    const PodcastNetwork::FetchResult result =
        co_await PodcastNetwork::shared().fetch(url, QByteArrayLiteral("Zelto/1.0"), PodcastArtworkProvider::kMaxBytes);
    const auto *fetched = std::get_if<PodcastNetwork::Fetched>(&result);
    if (!fetched || fetched->status / 100 != 2 || fetched->body.isEmpty() || response->cancelled()) {
        finishLater(response, {});
        co_return;
    }
    shared->workers.start([response, bytes = fetched->body, path, size] {
        decodeAndFinish(response, bytes, path, size, true);
    });
}

// On a worker: the disk cache first (a podcast's picture rarely changes),
// else the network on the GUI thread.
void load(std::shared_ptr<PodcastArtworkProvider::Shared> shared, ArtworkImageResponse *response, QUrl url, QString path,
          QSize size)
{
    if (response->cancelled()) {
        finishLater(response, {});
        return;
    }
    QFile file(path);
    if (file.size() > 0 && file.size() <= PodcastArtworkProvider::kMaxBytes && file.open(QIODevice::ReadOnly)) {
        decodeAndFinish(response, file.readAll(), path, size, false);
        return;
    }
    QMetaObject::invokeMethod(
        &shared->gui, [shared, response, url, path, size] { fetch(shared, response, url, path, size); },
        Qt::QueuedConnection);
}

} // namespace

PodcastArtworkProvider::PodcastArtworkProvider(QString cacheFolder) : m_shared(std::make_shared<Shared>())
{
    m_shared->folder = cacheFolder.isEmpty()
                           ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                                 + QStringLiteral("/Zelto/podcast-artwork")
                           : cacheFolder;
    m_shared->workers.setMaxThreadCount(2);
}

PodcastArtworkProvider::~PodcastArtworkProvider()
{
    m_shared->workers.clear();
    m_shared->workers.waitForDone();
}

QString PodcastArtworkProvider::cachePath(const QUrl &url) const
{
    const QByteArray hash = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex();
    return m_shared->folder + u'/' + QString::fromLatin1(hash);
}

QQuickImageResponse *PodcastArtworkProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ArtworkImageResponse;
    const QUrl url(QUrl::fromPercentEncoding(id.toLatin1()), QUrl::StrictMode);
    if (!url.isValid() || !PodcastNetwork::isFetchableScheme(url)) {
        finishLater(response, {});
        return response;
    }
    std::shared_ptr<Shared> shared = m_shared;
    const QString path = cachePath(url);
    m_shared->workers.start([shared, response, url, path, requestedSize] { load(shared, response, url, path, requestedSize); });
    return response;
}

QString podcastArtworkSource(const std::optional<QUrl> &url)
{
    if (!url || !url->isValid() || !PodcastNetwork::isFetchableScheme(*url))
        return {};
    return QStringLiteral("image://podcastart/") + QString::fromLatin1(QUrl::toPercentEncoding(url->toString(QUrl::FullyEncoded)));
}

void addPodcastArtworkProvider(QQmlEngine *engine)
{
    engine->addImageProvider(QStringLiteral("podcastart"), new PodcastArtworkProvider);
}

} // namespace zelto
