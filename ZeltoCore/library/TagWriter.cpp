#include "library/TagWriter.h"

#include "TextOrder.h"
#include "library/PathLock.h"
#include "platform/StaleTemporaries.h"
#include "library/TagLibSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace zelto::TagWriter {

namespace {

using Kind = WriteError::Kind;

bool copyContents(QFile &from, QFile &to)
{
    QByteArray buffer(std::clamp<qint64>(from.size(), 4096, 1 << 20), Qt::Uninitialized);
    for (;;) {
        const qint64 got = from.read(buffer.data(), buffer.size());
        if (got <= 0)
            return got == 0;
        if (to.write(buffer.constData(), got) != got)
            return false;
    }
}

// A copy of the target under a hidden name in the same folder. TagLib
// rewrites files in place, and an interrupted rewrite destroys the audio; the
// copy is edited instead and renamed over the target only once it is saved.
class HiddenCopy
{
public:
    explicit HiddenCopy(const QString &target)
        : m_target(target)
    {
        QFile source(target);
        if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw WriteError(Kind::saveFailed);
        const QFileInfo info(target);
        const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        for (int attempt = 0; attempt < 8 && m_path.isEmpty(); ++attempt) {
            // The extension stays, since TagLib picks the file type by it.
            const QString candidate = info.absolutePath() + QStringLiteral("/.zelto-tags-")
                + QString::number(QRandomGenerator::global()->generate(), 16) + suffix;
            // Written under its hidden name from the first byte (QFile::copy
            // goes through a visible "qt_temp" file that a crash leaves behind),
            // never over an existing file, readable only by us until commit.
            QFile copy(candidate);
            if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                if (QFileInfo::exists(candidate))
                    continue;
                break;
            }
            const bool copied = copyContents(source, copy);
            copy.close();
            if (!copied || copy.error() != QFileDevice::NoError) {
                QFile::remove(candidate);
                break;
            }
            m_path = candidate;
        }
        if (m_path.isEmpty())
            throw WriteError(Kind::saveFailed);
    }

    ~HiddenCopy()
    {
        if (!m_committed)
            QFile::remove(m_path);
    }

    HiddenCopy(const HiddenCopy &) = delete;
    HiddenCopy &operator=(const HiddenCopy &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }

    // Flushes the copy (so the rename can never expose unwritten data), gives
    // it the target's mode (and owner and group where allowed) and renames it over the target.
    void commit(const struct stat &original)
    {
        const QByteArray copy = QFile::encodeName(m_path);
        const QByteArray target = QFile::encodeName(m_target);
        const int fd = ::open(copy.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw WriteError(Kind::saveFailed);
        const bool moded = ::fchmod(fd, original.st_mode & 07777) == 0;
        // The owner too where allowed (root tagging someone's files), else
        // the group; failing both, the copy keeps ours.
        if (::fchown(fd, original.st_uid, original.st_gid) != 0
            && ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) {
        }
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced || !moded || ::rename(copy.constData(), target.constData()) != 0)
            throw WriteError(Kind::saveFailed);
        // The folder is not flushed: a rename lost in a crash leaves the
        // intact original, which is all this has to promise.
        m_committed = true;
    }

private:
    QString m_target;
    QString m_path;
    bool m_committed = false;
};

// The real file behind the URL (symbolic links are followed, so the link stays
// a link), or fileNotFound.
QString existingTarget(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw WriteError(Kind::fileNotFound);
    return info.canonicalFilePath();
}

void rewrite(const QString &target, const std::function<void(TagLib::FileRef &)> &edit)
{
    // Two TagLib saves of one file at once corrupt it, and a move during the
    // write would be undone by the final rename: both wait for this lock.
    const PathLock lock(target);
    struct stat original {};
    const QByteArray encoded = QFile::encodeName(target);
    if (::stat(encoded.constData(), &original) != 0)
        throw WriteError(Kind::fileNotFound);
    if (!S_ISREG(original.st_mode))
        throw WriteError(Kind::invalidFile);
    // TagLib could not have saved a file it may not write in place either.
    if (::access(encoded.constData(), W_OK) != 0)
        throw WriteError(Kind::saveFailed);

    StaleTemporaries::removeStale(QFileInfo(target).absolutePath());
    HiddenCopy copy(target);
    {
        const QByteArray path = taglib::encodedPath(copy.path());
        TagLib::FileRef file(path.constData(), false);
        if (!taglib::isUsable(file))
            throw WriteError(Kind::invalidFile);
        edit(file);
        if (!file.save())
            throw WriteError(Kind::saveFailed);
    }
    copy.commit(original);
}

// Year and track are unsigned 32-bit in the basic tag; what does not fit is
// written as 0 (none) rather than wrapped into another number.
unsigned int basicNumber(const std::optional<qint64> &value)
{
    if (!value || *value < 0 || *value > std::numeric_limits<unsigned int>::max())
        return 0;
    return static_cast<unsigned int>(*value);
}

void applyTrack(TagLib::FileRef &file, const Track &track)
{
    TagLib::Tag *tag = file.tag();
    tag->setTitle(taglib::toTagLib(track.title));
    tag->setArtist(taglib::toTagLib(track.artist));
    tag->setAlbum(taglib::toTagLib(track.album));
    tag->setGenre(taglib::toTagLib(track.genre));
    tag->setYear(basicNumber(track.year));
    tag->setTrack(basicNumber(track.trackNumber));

    // Read after the basic setters so the map carries their new values.
    taglib::Properties properties(file.file());
    const auto setOrRemove = [&properties](const QString &name, const std::optional<QString> &value) {
        if (value)
            properties.set(name, *value);
        else
            properties.remove(name);
    };

    setOrRemove(QStringLiteral("ALBUMARTIST"),
                track.albumArtist.isEmpty() ? std::nullopt : std::optional(track.albumArtist));
    setOrRemove(QStringLiteral("DISCNUMBER"),
                track.discNumber ? std::optional(QString::number(*track.discNumber)) : std::nullopt);

    const QString idText = track.id.toString(QUuid::WithoutBraces).toUpper();
    properties.set(QStringLiteral("ZELTO_TRACK_ID"), idText);
    if (track.externalID && *track.externalID != idText)
        properties.set(QStringLiteral("MUSICBRAINZ_TRACKID"), *track.externalID);
    if (track.releaseMBID)
        properties.set(QStringLiteral("MUSICBRAINZ_ALBUMID"), *track.releaseMBID);
    if (track.releaseGroupMBID)
        properties.set(QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"), *track.releaseGroupMBID);
    setOrRemove(QStringLiteral("BPM"), track.bpm ? std::optional(QString::number(*track.bpm)) : std::nullopt);

    const QString customPrefix = QStringLiteral("ZELTO_CUSTOM_");
    const QString oldKeys = properties.first(QStringLiteral("ZELTO_CUSTOM_KEYS")).value_or(QString());
    for (const QString &key : oldKeys.split(u',', Qt::SkipEmptyParts)) {
        if (!track.customTags.contains(key))
            properties.remove(customPrefix + key);
    }
    for (auto it = track.customTags.cbegin(); it != track.customTags.cend(); ++it)
        properties.set(customPrefix + it.key(), it.value());

    QStringList keys = track.customTags.keys();
    std::sort(keys.begin(), keys.end(), CodePointLess());
    setOrRemove(QStringLiteral("ZELTO_CUSTOM_KEYS"),
                keys.isEmpty() ? std::nullopt : std::optional(keys.join(u',')));

    if (!properties.apply())
        throw WriteError(Kind::saveFailed);
}

} // namespace

QString WriteError::message() const
{
    if (m_kind == Kind::invalidCustomKey)
        return QStringLiteral("The custom tag “%1” can’t be saved. %2").arg(m_key, m_reason);
    return genericErrorMessage(QStringLiteral("Zelto.TagWriter.WriteError"), static_cast<int>(m_kind));
}

std::optional<WriteError> checkCustomKeys(const QStringList &keys, std::optional<AudioFormat> format)
{
    // Vorbis comment field names are ASCII 0x20..0x7D without "="; an unknown
    // format gets the strictest rule.
    const bool vorbisComments = !format || *format == AudioFormat::flac || *format == AudioFormat::ogg;
    // MP4 freeform item names are "----:<mean>:<name>"; TagLib drops an item
    // whose name holds another ":" when it saves.
    const bool mp4Items = !format || *format == AudioFormat::aac || *format == AudioFormat::alac;
    // "ZELTO_CUSTOM_" + "KEYS" is the key list itself.
    const QString listKey = QStringLiteral("KEYS").toCaseFolded();
    QHash<QString, QString> seen;
    for (const QString &key : keys) {
        const auto refuse = [&key](const QString &reason) { return WriteError(Kind::invalidCustomKey, key, reason); };
        if (key.isEmpty())
            return refuse(QStringLiteral("Custom tag names can’t be empty."));
        for (const QChar c : key) {
            if (c == u',' || c == u'=')
                return refuse(QStringLiteral("Custom tag names can’t contain “,” or “=”."));
            if (c.category() == QChar::Other_Control)
                return refuse(QStringLiteral("Custom tag names can’t contain control characters."));
            if (mp4Items && c == u':')
                return refuse(QStringLiteral("Custom tag names in M4A files can’t contain “:”."));
            if (vorbisComments && (c.unicode() < 0x20 || c.unicode() > 0x7D))
                return refuse(QStringLiteral("Custom tag names in FLAC and Ogg files can only use the characters "
                                             "A–Z, a–z, 0–9, spaces and plain ASCII punctuation (not “~”)."));
        }
        const QString folded = key.toCaseFolded();
        if (folded == listKey)
            return refuse(QStringLiteral("The name “KEYS” is taken by the list of custom tags."));
        if (seen.contains(folded))
            return refuse(QStringLiteral("Another custom tag, “%1”, has the same name apart from letter case.")
                              .arg(seen.value(folded)));
        seen.insert(folded, key);
    }
    return std::nullopt;
}

void write(const Track &track, const QUrl &url)
{
    const QString target = existingTarget(url);
    if (auto error = checkCustomKeys(track.customTags.keys(), audioFormatFromURL(url)))
        throw *error;
    rewrite(target, [&track](TagLib::FileRef &file) { applyTrack(file, track); });
}

void writeArtwork(const QByteArray &data, const QString &mimeType, const QUrl &url)
{
    const QString target = existingTarget(url);
    if (data.isEmpty())
        return;
    rewrite(target, [&data, &mimeType](TagLib::FileRef &file) {
        if (!taglib::replacePictures(file.file(), data, mimeType))
            throw WriteError(Kind::saveFailed);
    });
}

} // namespace zelto::TagWriter
