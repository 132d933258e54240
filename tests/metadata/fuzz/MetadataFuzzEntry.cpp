/*
 * Feeds one fuzz input to the TOC parser, the disc-reply parser with and without a track count,
 * three release readers and two artwork readers. A thrown Error counts as a rejection and is
 * swallowed; a TOC that parses but breaks its invariants traps.
 */
#include "metadata/fuzz/MetadataFuzzEntry.h"

#include "metadata/ArtworkFetcher.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "metadata/MusicBrainzReleaseLookup.h"

namespace zelto::test {

void fuzzMetadataParsers(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying it.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const DiscTOC toc = MusicBrainzDiscLookup::parseTOC(bytes);
        // The TOC must have at least one track, a track count equal to the offsets, no more than
        // 99 tracks, a lead-out after the last start and a 28-character ID.
        if (toc.trackOffsets.empty() || toc.trackCount != std::int64_t(toc.trackOffsets.size()) || toc.trackCount > 99
            || toc.leadOutOffset <= toc.trackOffsets.back() || toc.discID.size() != 28)
            __builtin_trap();
    } catch (const Error &) {
    }
    // The count of 9 exercises the medium choice by track count.
    for (const std::optional<std::int64_t> trackCount : {std::optional<std::int64_t>(), std::optional<std::int64_t>(9)}) {
        try {
            (void)MusicBrainzDiscLookup::parseReply(bytes, QStringLiteral("discid"), trackCount);
        } catch (const Error &) {
        }
    }
    (void)MusicBrainzReleaseLookup::parseBrowseReply(bytes);
    try {
        (void)MusicBrainzReleaseLookup::parseSearchReply(bytes);
    } catch (const Error &) {
    }
    try {
        (void)MusicBrainzReleaseLookup::parseReleaseReply(bytes);
    } catch (const Error &) {
    }
    try {
        (void)ArtworkFetcher::parseReleaseSearchReply(bytes);
    } catch (const Error &) {
    }
    try {
        (void)ArtworkFetcher::parseITunesReply(bytes, QStringLiteral("the band"), QStringLiteral("album"));
    } catch (const Error &) {
    }
}

} // namespace zelto::test
