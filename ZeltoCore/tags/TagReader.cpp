#include "tags/TagReader.h"

#include "tags/CheckedTagStream.h"
#include "tags/Id3v2FrameWalk.h"
#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"
#include "tags/TagPictures.h"

#include <QRegularExpression>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/wavfile.h>
#include <taglib/tag.h>

#include <cmath>

namespace zelto::TagReader {

namespace {

// A tag TagLib would misread (a 2.4 extended header and footer, a footer
// flag on a 2.3 tag) is read as a save lays it out.
void readAsLaidOut(CheckedTagStream &stream)
{
    if (const auto head = taglib::readableHead(&stream))
        stream.setHead(*head);
}

std::optional<qint64> positive(qint64 value)
{
    return value > 0 ? std::optional(value) : std::nullopt;
}

// TagLib hands a negative number in the tag ("-1") over as a huge unsigned
// one: anything beyond a signed 32-bit value is no number at all.
std::optional<qint64> nonZero(unsigned int value)
{
    return value != 0 && value <= 0x7FFFFFFFu ? std::optional<qint64>(value) : std::nullopt;
}

// Decimal integer with an optional sign, alone or as "n/N" (disc n of N, as
// taggers write it), and nothing else.
std::optional<qint64> parseInteger(const QString &text)
{
    // \z, not $: "$" would also accept a text ending in a line break.
    static const QRegularExpression pattern(QStringLiteral("\\A([+-]?[0-9]+)(/[0-9]+)?\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok, 10);
    // A track cannot hold the lowest number (its mark for "none").
    return ok && OptionalInt::hasRoom(value) ? std::optional(value) : std::nullopt;
}

std::optional<qint64> parseBpm(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value);  // halves away from zero
    // 2^63 is exact as a double; anything at or beyond it does not fit, nor
    // -2^63, which a track cannot hold.
    if (rounded <= -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

QMap<QString, QString> customTags(const taglib::Properties &properties)
{
    QMap<QString, QString> tags;
    const QString list = properties.first(QStringLiteral("ZELTO_CUSTOM_KEYS")).value_or(QString());
    for (const QString &key : list.split(u',', Qt::SkipEmptyParts)) {
        if (const auto value = properties.first(QStringLiteral("ZELTO_CUSTOM_") + key))
            tags.insert(key, *value);
    }
    return tags;
}

// What a WAV's ID3 chunk leaves empty, its INFO list gives (ffmpeg writes
// INFO alone).
void fillFromInfo(TrackMetadata &metadata, const QMap<QByteArray, QString> &info)
{
    const auto fill = [&info](QString &field, const char *id) {
        if (field.isEmpty())
            field = info.value(id).trimmed();
    };
    fill(metadata.title, taglib::riff::title);
    fill(metadata.artist, taglib::riff::artist);
    fill(metadata.album, taglib::riff::album);
    fill(metadata.genre, taglib::riff::genre);
    if (!metadata.year) {
        static const QRegularExpression year(QStringLiteral("\\A\\s*([0-9]{4})"));
        const QRegularExpressionMatch match = year.match(info.value(taglib::riff::date));
        if (match.hasMatch())
            metadata.year = nonZero(match.captured(1).toUInt());
    }
    if (!metadata.trackNumber) {
        const QString track = info.value(taglib::riff::track, info.value(taglib::riff::part)).trimmed();
        if (const auto number = parseInteger(track); number && *number > 0 && *number <= 0x7FFFFFFF)
            metadata.trackNumber = number;
    }
}

} // namespace

std::optional<TrackMetadata> read(const QUrl &url, Picture picture)
{
    return read(url, picture, nullptr);
}

std::optional<TrackMetadata> read(const QUrl &url, Picture picture, std::optional<QUuid> *libraryID)
{
    const auto format = audioFormatFromURL(url);
    if (!format || !url.isLocalFile())
        return std::nullopt;

    // Read-only: closing a file opened for writing tells the folder watcher
    // it was written, and it would read it again, for ever.
    CheckedTagStream stream(url.toLocalFile(), false);
    readAsLaidOut(stream);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (!taglib::isUsable(file))
        return std::nullopt;
    taglib::readFramesPastExtendedHeader(file.file());

    TrackMetadata metadata = tags(file);
    metadata.format = *format;
    if (const TagLib::AudioProperties *audio = file.audioProperties()) {
        metadata.duration = audio->lengthInSeconds();
        metadata.bitrate = positive(audio->bitrate());
        metadata.sampleRate = positive(audio->sampleRate());
    }

    if (picture == Picture::read)
        metadata.artworkData = taglib::shownPicture(file.file());
    if (libraryID) {
        libraryID->reset();
        if (const auto own = taglib::Properties(file.file()).first(QStringLiteral("ZELTO_TRACK_ID"))) {
            if (const QUuid id = QUuid::fromString(own->trimmed()); !id.isNull())
                *libraryID = id;
        }
    }
    return metadata;
}

TrackMetadata tags(const TagLib::FileRef &file)
{
    TagLib::Tag *tag = file.tag();
    TrackMetadata metadata;
    metadata.title = taglib::fieldText(file.file(), taglib::TextField::title);
    metadata.artist = taglib::fieldText(file.file(), taglib::TextField::artist);
    metadata.album = taglib::fieldText(file.file(), taglib::TextField::album);
    metadata.genre = taglib::fieldText(file.file(), taglib::TextField::genre);
    metadata.year = nonZero(tag->year());
    metadata.trackNumber = nonZero(tag->track());
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file.file()))
        fillFromInfo(metadata, taglib::riff::infoTexts(wav));

    const taglib::Properties properties(file.file());
    metadata.albumArtist = properties.joined(QStringLiteral("ALBUMARTIST")).value_or(metadata.artist);
    if (const auto disc = properties.first(QStringLiteral("DISCNUMBER")))
        metadata.discNumber = parseInteger(*disc);
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file.file()); mp4 && mp4->tag()) {
        // Unsigned 16-bit numbers, which TagLib hands over as signed ones.
        const auto number = [mp4](const char *item) -> std::optional<qint64> {
            if (!mp4->tag()->contains(item))
                return std::nullopt;
            return quint16(mp4->tag()->item(item).toIntPair().first);
        };
        metadata.trackNumber = number("trkn");
        if (metadata.trackNumber == 0)
            metadata.trackNumber.reset();
        if (metadata.discNumber)
            metadata.discNumber = number("disk");
    }
    metadata.externalID = properties.first(QStringLiteral("MUSICBRAINZ_TRACKID"));
    if (!metadata.externalID)
        metadata.externalID = properties.first(QStringLiteral("ZELTO_TRACK_ID"));
    metadata.releaseMBID = properties.first(QStringLiteral("MUSICBRAINZ_ALBUMID"));
    metadata.releaseGroupMBID = properties.first(QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"));
    if (const auto bpm = properties.first(QStringLiteral("BPM")))
        metadata.bpm = parseBpm(*bpm);
    // MP4 keeps the tempo as an unsigned 16-bit number, which TagLib hands
    // over as a signed one.
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file.file()); mp4 && mp4->tag() && mp4->tag()->contains("tmpo"))
        metadata.bpm = quint16(mp4->tag()->item("tmpo").toInt());
    metadata.customTags = customTags(properties);
    return metadata;
}

std::optional<QByteArray> readArtwork(const QUrl &url)
{
    if (!audioFormatFromURL(url) || !url.isLocalFile())
        return std::nullopt;
    CheckedTagStream stream(url.toLocalFile(), false);
    readAsLaidOut(stream);
    TagLib::FileRef file(&stream, false);
    if (!taglib::isUsable(file))
        return std::nullopt;
    taglib::readFramesPastExtendedHeader(file.file());
    return taglib::shownPicture(file.file());
}

bool holdsAlbumArtist(const QUrl &url)
{
    if (!audioFormatFromURL(url) || !url.isLocalFile())
        return false;
    CheckedTagStream stream(url.toLocalFile(), false);
    readAsLaidOut(stream);
    TagLib::FileRef file(&stream, false);
    if (!taglib::isUsable(file))
        return false;
    taglib::readFramesPastExtendedHeader(file.file());
    return taglib::Properties(file.file()).first(QStringLiteral("ALBUMARTIST")).has_value();
}

} // namespace zelto::TagReader
