#include "podcasts/PodcastArtworkProvider.h"

#include "Concurrency.h"
#include "platform/SafeFileWriter.h"
#include "podcasts/PodcastNetwork.h"
#include "shell/ArtworkImageProvider.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>

namespace zelto {

struct PodcastArtworkProvider::Shared
{
    QString folder;
    QObject gui;  // lives on the GUI thread, where the network client is awaited
    QThreadPool workers;
};

namespace {

QCoro::Task<> load(std::shared_ptr<PodcastArtworkProvider::Shared> shared, ArtworkImageResponse *response, QUrl url,
                   QString path, QSize size)
{
    // The disk cache first: a podcast's picture rarely changes.
    QByteArray bytes = co_await QtConcurrent::run(&shared->workers, [path] {
        QFile file(path);
        return file.size() <= PodcastArtworkProvider::kMaxBytes && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                                   : QByteArray();
    });
    if (response->cancelled()) {
        response->finish({});
        co_return;
    }
    if (bytes.isEmpty()) {
        const PodcastNetwork::FetchResult result =
            co_await PodcastNetwork::shared().fetch(url, QByteArrayLiteral("Zelto/1.0"), PodcastArtworkProvider::kMaxBytes);
        const auto *fetched = std::get_if<PodcastNetwork::Fetched>(&result);
        if (!fetched || fetched->status / 100 != 2 || fetched->body.isEmpty()) {
            response->finish({});
            co_return;
        }
        bytes = fetched->body;
    }
    shared->workers.start([response, bytes, path, size] {
        const QImage image = response->cancelled() ? QImage() : ArtworkImageProvider::decode(bytes, size);
        if (!image.isNull() && !QFile::exists(path)) {
            try {
                SafeFileWriter writer(path);
                writer.open();
                writer.write(bytes);
                writer.commit();
            } catch (const std::exception &) {
                // Only a cache: the picture is fetched again next time.
            }
        }
        response->finish(image);
    });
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
        QMetaObject::invokeMethod(response, [response] { response->finish({}); }, Qt::QueuedConnection);
        return response;
    }
    std::shared_ptr<Shared> shared = m_shared;
    const QString path = cachePath(url);
    QMetaObject::invokeMethod(
        &m_shared->gui, [shared, response, url, path, requestedSize] { load(shared, response, url, path, requestedSize); },
        Qt::QueuedConnection);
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
