#pragma once

#include <QCache>
#include <QQmlEngine>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

namespace zelto {

class Library;

// Decoded cover thumbnails, bounded in bytes, shared by the provider's
// requests on any thread.
class ThumbnailCache
{
public:
    explicit ThumbnailCache(qint64 budgetBytes);
    [[nodiscard]] std::optional<QImage> find(const QString &key);
    void insert(const QString &key, const QImage &image);
    // Every size and revision of one track's picture.
    void forgetTrack(const QUuid &trackID);
    void clear();
    [[nodiscard]] qint64 heldBytes();

private:
    QMutex m_mutex;
    QCache<QString, QImage> m_images;  // cost in bytes
};

// One request's answer; finished exactly once, also when cancelled.
class ArtworkImageResponse : public QQuickImageResponse
{
public:
    QQuickTextureFactory *textureFactory() const override;
    void cancel() override { m_cancelled = true; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] QImage image() const;
    // A failed load: the image's status becomes Error, not Ready.
    QString errorString() const override;
    // The engine deletes the response after this. A non-empty `error` fails the load.
    void finish(const QImage &image, const QString &error = {});

private:
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
    std::atomic<bool> m_cancelled{false};
};

// "image://artwork/<track id>[/<revision>]": the track's cover from the
// library's artwork cache, decoded on a pool thread at the size asked. A
// request whose tile went away before its turn is dropped undecoded.
class ArtworkImageProvider : public QQuickAsyncImageProvider
{
public:
    // The library to ask, looked up on the GUI thread for each request.
    using LibraryLookup = std::function<Library *()>;
    struct Shared;
    static constexpr qint64 kDefaultThumbnailBudget = 48LL * 1024 * 1024;

    explicit ArtworkImageProvider(LibraryLookup library, qint64 thumbnailBudget = kDefaultThumbnailBudget);
    ~ArtworkImageProvider() override;
    // Asked on the GUI thread when there is no library: true when one is
    // being opened, and then `retry` runs once it is.
    using OpeningWait = std::function<bool(std::function<void()> retry)>;
    void setOpeningWait(OpeningWait wait);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    [[nodiscard]] ThumbnailCache &thumbnails() { return *m_thumbnails; }
    // Decodes started and decodes skipped because the request was cancelled.
    [[nodiscard]] int decodeCount() const;
    [[nodiscard]] int skippedCount() const;

    // The image in `bytes` fitted into `requested` (either side 0: free),
    // decoded at that size; a null image when the bytes do not decode.
    [[nodiscard]] static QImage decode(const QByteArray &bytes, const QSize &requested);

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<ThumbnailCache> m_thumbnails;
};

// Adds "image://artwork" over the application's library, and the podcasts' "image://podcastart", to an engine.
void addArtworkImageProvider(QQmlEngine *engine);

// "image://artwork/<TRACK-ID>/<revision>": a view bumps the revision when the
// track's picture changes, so the engine asks again instead of reusing the
// old image.
[[nodiscard]] QString artworkSource(const QUuid &trackID, int revision);

} // namespace zelto
