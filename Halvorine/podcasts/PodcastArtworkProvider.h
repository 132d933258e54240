#pragma once

#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace zelto {

// "image://podcastart/<percent-encoded address>": a podcast's or search
// result's artwork, fetched over http(s) only, at most a few MB, kept in a
// disk cache under the user's cache folder and decoded at the size shown.
class PodcastArtworkProvider : public QQuickAsyncImageProvider
{
public:
    struct Shared;
    static constexpr qint64 kMaxBytes = 8LL * 1024 * 1024;

    // `cacheFolder` empty: the user's cache folder.
    explicit PodcastArtworkProvider(QString cacheFolder = {});
    ~PodcastArtworkProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The file that caches an address's picture.
    [[nodiscard]] QString cachePath(const QUrl &url) const;

private:
    std::shared_ptr<Shared> m_shared;
};

// The image source for an artwork address; empty (the placeholder stays)
// without one or for anything but http(s).
[[nodiscard]] QString podcastArtworkSource(const std::optional<QUrl> &url);

void addPodcastArtworkProvider(QQmlEngine *engine);

} // namespace zelto
