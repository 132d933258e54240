/*
 * Reads an audio CD's raw table of contents from a drive or an image, parses it into sorted track
 * offsets and a lead-out, derives the MusicBrainz disc ID from them and asks MusicBrainz for
 * matching releases. Raw bytes go through readRawTOC or readRawTOCFromImage, then parseTOC, which
 * calls discID. lookup(bsdName) reads the TOC on a worker pool, then lookup(DiscTOC) builds the
 * request with discIDURL and hands the reply to parseReply through parsedOnPool. Every TOC failure
 * surfaces as LookupError tocReadFailed; HTTP failures become noMatchFound or networkError, and
 * unusable replies become parseError or noMatchFound.
 */
#include "metadata/MusicBrainzDiscLookup.h"

#include "BuildSettings.h"
#include "Concurrency.h"
#include "metadata/MusicBrainzJSON.h"
#include "metadata/ReplyParsing.h"
#include "metadata/ServiceReach.h"
#include "platform/DiscDevice.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>

namespace zelto {

namespace mb = musicbrainz;
using LookupError = MusicBrainzDiscLookup::LookupError;

namespace {

// Each TOC descriptor spans 11 bytes; the descriptors begin after a 4-byte header.
constexpr int kDescriptorBytes = 11;
// Upper bound on audio tracks, and also the number of offset slots hashed into the disc ID.
constexpr int kMaxTracks = 99;

// "track-count", else the length of the track list.
std::int64_t mediumTrackCount(const QJsonObject &medium)
{
    // A missing or non-integer "track-count" falls back to counting "tracks"; a missing list, or
    // one holding a non-object, gives 0, a count no TOC parsed here can have.
    if (const auto count = mb::integer(medium.value(QStringLiteral("track-count"))))
        return *count;
    return std::int64_t(mb::objectArray(medium, QStringLiteral("tracks")).value_or(std::vector<QJsonObject>{}).size());
}

} // namespace

QString LookupError::message() const
{
    // Kinds not named in the switch fall through to an empty message.
    switch (kind()) {
    case Kind::networkError:
        return underlying() ? ServiceReach::failureMessage(QStringLiteral("MusicBrainz"), *underlying())
                            : ServiceReach::musicBrainzUnreachableMessage();
    case Kind::tocReadFailed:
        return QStringLiteral("Couldn’t read the disc. Try ejecting and re-inserting it.");
    case Kind::noMatchFound:
        return QStringLiteral("This disc isn’t in the MusicBrainz database yet.");
    case Kind::parseError:
        return QStringLiteral("MusicBrainz returned data Zelto couldn’t understand.");
    }
    return {};
}

namespace {

// A device that failed to open (null) and a read that returned no bytes both become tocReadFailed,
// so callers never receive an empty TOC.
QByteArray fullTOC(const std::unique_ptr<DiscDevice> &device)
{
    if (!device)
        throw LookupError(LookupError::Kind::tocReadFailed);
    QByteArray raw = device->readFullTOC();
    if (raw.isEmpty())
        throw LookupError(LookupError::Kind::tocReadFailed);
    return raw;
}

} // namespace

QByteArray MusicBrainzDiscLookup::readRawTOC(const QString &bsdName)
{
    return fullTOC(DiscDevice::openDevice(bsdName));
}

QByteArray MusicBrainzDiscLookup::readRawTOCFromImage(const QString &imagePath)
{
    return fullTOC(DiscDevice::openImage(imagePath));
}

DiscTOC MusicBrainzDiscLookup::parseTOC(const QByteArray &raw)
{
    const auto fail = [] { return LookupError(LookupError::Kind::tocReadFailed); };
    if (raw.size() < 4)
        throw fail();
    // Big-endian length of the data after these two bytes. For example, 0x00 0x23 gives 35, which
    // needs at least 37 bytes: the 4-byte header plus three 11-byte descriptors.
    const int length = uchar(raw[0]) * 256 + uchar(raw[1]);
    if (length < 2 || raw.size() < length + 2)
        throw fail();

    // Only the start frame and session of an audio track; the session picks the matching lead-out
    // later.
    struct AudioEntry
    {
        std::int64_t frame;
        int session;
    };
    std::vector<AudioEntry> audio;
    std::map<int, std::int64_t> leadOuts;

    // The length counts the two header bytes after it, so (35 − 2) / 11 = 3 descriptors; a
    // trailing partial descriptor is ignored.
    const int descriptors = (length - 2) / kDescriptorBytes;
    for (int i = 0; i < descriptors; ++i) {
        const qsizetype at = 4 + qsizetype(i) * kDescriptorBytes;
        if (at + kDescriptorBytes > raw.size())
            break;
        const auto byte = [&](int offset) { return uchar(raw[at + offset]); };
        const int session = byte(0);
        const int point = byte(3);
        // Minutes, seconds and frames folded into one frame count. For example, bytes 2, 30, 10
        // give (2×60+30)×75+10 = 11260.
        const std::int64_t frame = (std::int64_t(byte(8)) * 60 + byte(9)) * 75 + byte(10);
        // A 0xA2 point stores its session's lead-out, and a later one for the same session
        // overwrites it. Points 1–99 without control bit 0x04 are kept as audio, and everything
        // else is skipped.
        if (point == 0xA2)
            leadOuts[session] = frame;
        else if (point >= 1 && point <= 99 && (byte(1) & 0x04) == 0)
            audio.push_back({frame, session});
    }

    // A disc ID has room for 99 tracks; more can only come from corrupt or
    // repeated descriptors.
    if (audio.empty() || audio.size() > size_t(kMaxTracks))
        throw fail();
    // Sorting by frame orders tracks across sessions; the stable sort keeps descriptor order for
    // equal frames.
    std::stable_sort(audio.begin(), audio.end(), [](const AudioEntry &a, const AudioEntry &b) { return a.frame < b.frame; });

    // Prefers the lead-out of the last audio track's session, then the earliest lead-out of any
    // session. With none, leadOut stays 0 and the check below rejects the TOC.
    std::int64_t leadOut = 0;
    const auto own = leadOuts.find(audio.back().session);
    if (own != leadOuts.end()) {
        leadOut = own->second;
    } else if (!leadOuts.empty()) {
        leadOut = std::min_element(leadOuts.begin(), leadOuts.end(),
                                   [](const auto &a, const auto &b) { return a.second < b.second; })
                      ->second;
    }
    // The rip addresses sectors up to the lead-out, so it must follow every track.
    if (leadOut <= 0 || leadOut <= audio.back().frame)
        throw fail();

    DiscTOC toc;
    toc.trackCount = std::int64_t(audio.size());
    for (const AudioEntry &entry : audio)
        toc.trackOffsets.push_back(entry.frame);
    toc.leadOutOffset = leadOut;
    // The ID is hashed from the same sorted offsets stored in toc, so the two always agree.
    toc.discID = discID(toc.trackOffsets, leadOut);
    return toc;
}

DiscTOC MusicBrainzDiscLookup::readTOC(const QString &bsdName)
{
    return parseTOC(readRawTOC(bsdName));
}

DiscTOC MusicBrainzDiscLookup::readTOCFromImage(const QString &imagePath)
{
    return parseTOC(readRawTOCFromImage(imagePath));
}

// Hex text of 804 characters: "01", a two-digit track count, an eight-digit lead-out, then 99
// eight-digit offsets, with unused slots zero and offsets past 99 ignored. It is hashed with
// SHA-1, Base64-encoded, and "+", "/" and "=" are swapped for ".", "_" and "-". For example, 12
// tracks give the count "0C" and slots 13–99 "00000000". Empty offsets give an empty ID.
QString MusicBrainzDiscLookup::discID(const std::vector<std::int64_t> &trackOffsets, std::int64_t leadOut)
{
    if (trackOffsets.empty())
        return {};
    // For example, 300 in a two-digit field becomes "2C"; shorter values are left-padded with
    // zeros.
    const auto hex = [](std::int64_t value, int width) {
        // Fields are 32-bit; masking keeps a stray value from widening the text.
        return QByteArray::number(qulonglong(value) & (width == 2 ? 0xFFu : 0xFFFFFFFFu), 16)
            .toUpper()
            .rightJustified(width, '0');
    };
    QByteArray text;
    text.reserve(804);
    text += hex(1, 2);
    text += hex(std::int64_t(trackOffsets.size()), 2);
    text += hex(leadOut, 8);
    for (size_t i = 0; i < size_t(kMaxTracks); ++i)
        text += i < trackOffsets.size() ? hex(trackOffsets[i], 8) : QByteArray("00000000");

    QByteArray id = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return QString::fromLatin1(id);
}

// Picks the genre with the highest "count", reading a missing count as 0. Ties keep the earlier
// entry, because only a strictly larger count replaces it. A winning non-object entry has no name,
// so the result is absent. Only the first character, or a whole surrogate pair, is upper-cased, so
// "rock" becomes "Rock".
std::optional<QString> MusicBrainzDiscLookup::topGenre(const std::optional<QJsonArray> &genres)
{
    if (!genres || genres->isEmpty())
        return std::nullopt;
    std::optional<QJsonObject> best;
    int bestCount = 0;
    for (const QJsonValue &value : *genres) {
        const QJsonObject genre = value.toObject();
        const int count = mb::integer(genre.value(QStringLiteral("count"))).value_or(0);
        if (!best || count > bestCount) {
            best = genre;
            bestCount = count;
        }
    }
    const auto name = mb::text(*best, QStringLiteral("name"));
    if (!name || name->isEmpty())
        return std::nullopt;
    const qsizetype firstLength = name->front().isHighSurrogate() && name->size() > 1 ? 2 : 1;
    return name->left(firstLength).toUpper() + name->mid(firstLength);
}

QUrl MusicBrainzDiscLookup::discIDURL(const DiscTOC &toc)
{
    // The toc value repeats the TOC as 1, track count, lead-out and each offset. For example, a
    // two-track disc gives 1+2+15000+150+7500.
    QStringList tocValue{QStringLiteral("1"), QString::number(toc.trackCount), QString::number(toc.leadOutOffset)};
    for (std::int64_t offset : toc.trackOffsets)
        tocValue.append(QString::number(offset));
    // "+" joins the values and goes out literally, as the service expects.
    // Without "cdstubs=no" an unknown disc ID answers with a CD stub, which
    // holds no release, and the service never tries the TOC.
    const QString query = QStringLiteral("fmt=json&inc=artists+recordings+genres&toc=") + tocValue.join(QLatin1Char('+'))
        + QStringLiteral("&cdstubs=no");
    // A disc ID holds only letters, digits, ".", "_" and "-", so percent-encoding leaves it
    // unchanged.
    const QString segment = mb::pathSegment(toc.discID).value_or(QString());
    return mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/discid/") + segment, query);
}

std::vector<ReleaseMetadata> MusicBrainzDiscLookup::parseReply(const QByteArray &body, const QString &discID,
                                                              std::optional<std::int64_t> trackCount)
{
    // A body that is not a JSON object is parseError. Releases come from the top level or, failing
    // that, from a "disc" object; finding none is noMatchFound.
    const auto top = mb::parseObject(body);
    if (!top)
        throw LookupError(LookupError::Kind::parseError);

    auto releases = mb::objectArray(*top, QStringLiteral("releases"));
    if (!releases) {
        if (const auto disc = mb::object(*top, QStringLiteral("disc")))
            releases = mb::objectArray(*disc, QStringLiteral("releases"));
    }
    if (!releases || releases->empty())
        throw LookupError(LookupError::Kind::noMatchFound);

    std::vector<ReleaseMetadata> result;
    result.reserve(releases->size());
    for (const QJsonObject &release : *releases) {
        ReleaseMetadata metadata = mb::releaseFields(release);

        const auto media = mb::objectArray(release, QStringLiteral("media")).value_or(std::vector<QJsonObject>{});
        std::optional<QJsonObject> chosen;
        // Medium choice, in order: one whose "discs" list contains discID, then with trackCount
        // the first medium with that many tracks, then the first medium.
        for (const QJsonObject &medium : media) {
            const auto discs = mb::objectArray(medium, QStringLiteral("discs")).value_or(std::vector<QJsonObject>{});
            const bool matches = std::any_of(discs.begin(), discs.end(), [&](const QJsonObject &disc) {
                return mb::text(disc, QStringLiteral("id")) == discID;
            });
            if (matches) {
                chosen = medium;
                break;
            }
        }
        // A TOC-only match names other discs: a medium with as many tracks as
        // the disc beats the first one, whose titles would not fit the rip.
        if (!chosen && trackCount) {
            const auto sameCount = std::find_if(media.begin(), media.end(), [&](const QJsonObject &medium) {
                return mediumTrackCount(medium) == *trackCount;
            });
            if (sameCount != media.end())
                chosen = *sameCount;
        }
        if (!chosen && !media.empty())
            chosen = media.front();

        if (chosen) {
            // The disc number is the medium's "position". A single-medium release without one
            // counts as disc 1; otherwise it stays absent.
            metadata.discNumber = mb::integer(chosen->value(QStringLiteral("position")));
            if (!metadata.discNumber && media.size() == 1)
                metadata.discNumber = 1;
            const auto tracks = mb::objectArray(*chosen, QStringLiteral("tracks")).value_or(std::vector<QJsonObject>{});
            int position = 0;
            for (const QJsonObject &track : tracks) {
                ++position;
                mb::TrackFields fields = mb::trackFields(track, metadata.artist);
                // A track whose "number" is not an integer takes its 1-based place in the list, so
                // a third track numbered "A3" becomes 3.
                fields.stub.number = fields.number.value_or(position);
                metadata.tracks.push_back(std::move(fields.stub));
            }
        }
        result.push_back(std::move(metadata));
    }
    return result;
}

QCoro::Task<std::vector<ReleaseMetadata>> MusicBrainzDiscLookup::lookup(DiscTOC toc)
{
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(discIDURL(toc));
    } catch (const MetadataHTTPClient::HTTPError &error) {
        // A not-found reply means the service does not know the disc; every other HTTP error
        // becomes networkError carrying that error.
        if (error.kind() == MetadataHTTPClient::HTTPError::Kind::notFound)
            throw LookupError(LookupError::Kind::noMatchFound);
        throw LookupError::networkError(error);
    }
    // The body and TOC are captured by value, so the parse needs none of this coroutine's locals.
    auto parsing = parsedOnPool([body = response.data, toc] { return parseReply(body, toc.discID, toc.trackCount); });
    co_return co_await std::move(parsing);
}

QCoro::Task<std::pair<DiscTOC, std::vector<ReleaseMetadata>>> MusicBrainzDiscLookup::lookup(QString bsdName)
{
    // The drive may take seconds to answer; keep that off the caller's thread.
    // The future is a named local: g++ 12 destroys a temporary of a co_await
    // expression twice when the coroutine throws afterwards.
    auto read = [bsdName]() -> std::optional<DiscTOC> {
        try {
            return readTOC(bsdName);
        } catch (const LookupError &) {
            return std::nullopt;
        }
    };
    QFuture<std::optional<DiscTOC>> reading = QtConcurrent::run(userInitiatedPool(), read);
    const std::optional<DiscTOC> toc = co_await reading;
    if (!toc)
        throw LookupError(LookupError::Kind::tocReadFailed);
    std::vector<ReleaseMetadata> releases = co_await lookup(*toc);
    // The TOC is returned with the releases, so the caller keeps the offsets and disc ID the match
    // was made with.
    co_return std::pair{*toc, std::move(releases)};
}

} // namespace zelto
