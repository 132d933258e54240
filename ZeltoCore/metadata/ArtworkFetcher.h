#pragma once

#include "metadata/MetadataHTTPClient.h"
#include "metadata/ServiceError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace zelto {

// Front covers from the Cover Art Archive (by MusicBrainz identifiers) or
// the iTunes Search API (by names). Stateless.
class ArtworkFetcher
{
public:
    struct ArtworkResult
    {
        QByteArray data;
        QString mimeType;  // "image/jpeg" when the reply names none
    };

    // Callers drop these: no artwork is not an error they show.
    enum class FetchErrorKind { networkError, noMatchFound, artworkUnavailable };
    class FetchError : public ServiceError<FetchError, FetchErrorKind>
    {
    public:
        using ServiceError::ServiceError;
        [[nodiscard]] QString message() const override;
    };

    ArtworkFetcher() = delete;

    // Every function throws FetchError only.
    static QCoro::Task<ArtworkResult> fetch(QString artist, QString album, std::optional<QString> releaseMBID,
                                            std::optional<QString> releaseGroupMBID);
    static QCoro::Task<ArtworkResult> fetch(QString artist, QString album);
    // (release id, release-group id)
    static QCoro::Task<std::pair<QString, std::optional<QString>>> searchMusicBrainzRelease(QString artist,
                                                                                            QString album);
    static QCoro::Task<ArtworkResult> fetchFromCoverArtArchive(std::optional<QString> releaseMBID,
                                                               std::optional<QString> releaseGroupMBID);
    static QCoro::Task<ArtworkResult> fetchFromITunes(QString artist, QString album);

    // The pure halves of the two searches (also fed to the fuzzer); both throw
    // FetchError(noMatchFound). The iTunes one returns the 1200x1200 address.
    [[nodiscard]] static std::pair<QString, std::optional<QString>> parseReleaseSearchReply(const QByteArray &body);
    [[nodiscard]] static QString parseITunesReply(const QByteArray &body, const QString &artist, const QString &album);

    [[nodiscard]] static QString mimeType(const QByteArray &data);
    // Whether the bytes start like a picture (JPEG, PNG, GIF, WebP, BMP, TIFF,
    // HEIF/AVIF); an HTML error page sent with status 200 does not.
    [[nodiscard]] static bool looksLikeImage(const QByteArray &data);
};

} // namespace zelto
