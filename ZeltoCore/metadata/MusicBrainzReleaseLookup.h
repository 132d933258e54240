#pragma once

#include "metadata/MetadataHTTPClient.h"
#include "metadata/ServiceError.h"
#include "metadata/ReleaseCandidate.h"
#include "metadata/ReleaseMetadata.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace zelto {

// Re-identifying an album already in the library: the releases of a release
// group, a release search by names, and one release in full.
class MusicBrainzReleaseLookup
{
public:
    enum class LookupErrorKind { networkError, noMatchFound, parseError };
    class LookupError : public ServiceError<LookupError, LookupErrorKind>
    {
    public:
        using ServiceError::ServiceError;
        [[nodiscard]] QString message() const override;
    };

    MusicBrainzReleaseLookup() = delete;

    // Throws the client's HTTPError unchanged; an unreadable body is an empty list.
    static QCoro::Task<std::vector<ReleaseCandidate>> releases(QString releaseGroupID);
    // Throws LookupError (networkError, parseError).
    static QCoro::Task<std::vector<ReleaseCandidate>> search(QString artist, QString album, int limit);
    // Throws LookupError.
    static QCoro::Task<ReleaseMetadata> release(QString mbid);
    // Browse then search, merged without repeats; throws noMatchFound when both give nothing,
    // networkError when that is because MusicBrainz could not be reached.
    static QCoro::Task<std::vector<ReleaseCandidate>> candidates(QString artist, QString album,
                                                                  std::optional<QString> releaseGroupID, int limit);

    // The reply parsers, for tests and fuzzing.
    [[nodiscard]] static std::vector<ReleaseCandidate> parseBrowseReply(const QByteArray &body);
    [[nodiscard]] static std::vector<ReleaseCandidate> parseSearchReply(const QByteArray &body);  // throws parseError
    [[nodiscard]] static ReleaseMetadata parseReleaseReply(const QByteArray &body);              // throws
};

} // namespace zelto
