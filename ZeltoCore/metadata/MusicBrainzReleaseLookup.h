#pragma once

#include "Error.h"
#include "metadata/MetadataHTTPClient.h"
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
    class LookupError : public Error
    {
    public:
        enum class Kind { networkError, noMatchFound, parseError };

        explicit LookupError(Kind kind) : m_kind(kind) {}
        static LookupError networkError(MetadataHTTPClient::HTTPError underlying);

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const std::optional<MetadataHTTPClient::HTTPError> &underlying() const { return m_underlying; }
        [[nodiscard]] QString message() const override;

    private:
        Kind m_kind;
        std::optional<MetadataHTTPClient::HTTPError> m_underlying;
    };

    MusicBrainzReleaseLookup() = delete;

    // Throws the client's HTTPError unchanged; an unreadable body is an empty list.
    static QCoro::Task<std::vector<ReleaseCandidate>> releases(QString releaseGroupID);
    // Throws LookupError (networkError, parseError).
    static QCoro::Task<std::vector<ReleaseCandidate>> search(QString artist, QString album, int limit);
    // Throws LookupError.
    static QCoro::Task<ReleaseMetadata> release(QString mbid);
    // Browse then search, merged without repeats; throws noMatchFound when both give nothing.
    static QCoro::Task<std::vector<ReleaseCandidate>> candidates(QString artist, QString album,
                                                                  std::optional<QString> releaseGroupID, int limit);

    // The reply parsers, for tests and fuzzing.
    [[nodiscard]] static std::vector<ReleaseCandidate> parseBrowseReply(const QByteArray &body);
    [[nodiscard]] static std::vector<ReleaseCandidate> parseSearchReply(const QByteArray &body);  // throws parseError
    [[nodiscard]] static ReleaseMetadata parseReleaseReply(const QByteArray &body);              // throws
};

} // namespace zelto
