#pragma once

#include "metadata/DiscTOC.h"
#include "metadata/MetadataHTTPClient.h"
#include "metadata/ServiceError.h"
#include "metadata/ReleaseMetadata.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace zelto {

// Reading an audio CD's table of contents, its MusicBrainz disc ID and the
// disc lookup. A "BSD name" is a kernel device name ("sr0") and never a path;
// disc images (tests, diagnostics) are read through the *FromImage entries.
class MusicBrainzDiscLookup
{
public:
    enum class LookupErrorKind { networkError, tocReadFailed, noMatchFound, parseError };
    class LookupError : public ServiceError<LookupError, LookupErrorKind>
    {
    public:
        using ServiceError::ServiceError;
        // The rip screen's words for each case.
        [[nodiscard]] QString message() const override;
    };

    MusicBrainzDiscLookup() = delete;

    // Synchronous and blocking; any thread. Throw LookupError(tocReadFailed).
    [[nodiscard]] static QByteArray readRawTOC(const QString &bsdName);
    [[nodiscard]] static DiscTOC parseTOC(const QByteArray &raw);
    [[nodiscard]] static DiscTOC readTOC(const QString &bsdName);
    // A cue sheet (".cue", ".toc", ".nrg") of a disc image.
    [[nodiscard]] static QByteArray readRawTOCFromImage(const QString &imagePath);
    [[nodiscard]] static DiscTOC readTOCFromImage(const QString &imagePath);

    [[nodiscard]] static QString discID(const std::vector<std::int64_t> &trackOffsets, std::int64_t leadOut);

    // Reads the TOC on a worker thread, then asks MusicBrainz. Never empty.
    static QCoro::Task<std::pair<DiscTOC, std::vector<ReleaseMetadata>>> lookup(QString bsdName);
    static QCoro::Task<std::vector<ReleaseMetadata>> lookup(DiscTOC toc);

    // The URL of the disc-ID request, and the reply parse (throws LookupError).
    // With the disc's track count, a release whose media all name other discs
    // gives the first medium of that many tracks before the first medium.
    [[nodiscard]] static QUrl discIDURL(const DiscTOC &toc);
    [[nodiscard]] static std::vector<ReleaseMetadata> parseReply(const QByteArray &body, const QString &discID,
                                                                 std::optional<std::int64_t> trackCount = std::nullopt);

    // The most-voted genre name, first letter upper-cased.
    [[nodiscard]] static std::optional<QString> topGenre(const std::optional<QJsonArray> &genres);
};

} // namespace zelto
