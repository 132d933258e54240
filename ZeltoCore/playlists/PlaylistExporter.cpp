/*
 * Builds extended M3U text from a playlist and a track list, and writes it to a file through
 * SafeFileWriter. Entries follow the playlist's id order, skipping ids with no track and tracks
 * whose path holds a line break; control characters in tag text become spaces. Locations are
 * absolute, or relative to a base folder, worked out component by component with an NFC
 * comparison. Writing builds all the bytes first, checks that the folder exists, then opens,
 * writes and commits, turning each FileError into a WriteError of the matching kind. The QList and
 * RecordList overloads share one template each.
 */
#include "playlists/PlaylistExporter.h"

#include "ErrorWords.h"
#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"

#include <QFileInfo>
#include <QHash>
#include <QStringView>

#include <cerrno>
#include <cmath>
#include <limits>

namespace zelto::PlaylistExporter {

namespace {

QString filePath(const QUrl &url)
{
    // A URL of another scheme still yields a path, from its decoded path part.
    return url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
}

// Characters that end a line for some reader (the Unicode mandatory breaks).
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028
        || c == 0x2029;
}

bool holdsLineBreak(const QString &s)
{
    for (QChar c : s) {
        if (isLineBreak(c.unicode()))
            return true;
    }
    return false;
}

// Tag text goes into the "#EXTINF" line; a control character or line break
// there could start a new line that players read as a file.
void appendInfoText(QString &out, const QString &s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // This replaces C0 controls (tab included), DEL and the C1 range 0x7F–0x9F, plus the two
        // Unicode separators, each with one space.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            out.append(QLatin1Char(' '));
        else
            out.append(c);
    }
}

qint64 wholeSeconds(double duration)
{
    // NaN or infinity gives 0 seconds.
    if (!std::isfinite(duration))
        return 0;
    // 2^63 as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Casting a double outside qint64's range is undefined, so values at or beyond ±2^63 are
    // clamped; others truncate toward zero: 215.9 gives 215 and -1.5 gives -1.
    if (duration >= limit)
        return std::numeric_limits<qint64>::max();
    if (duration <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(duration);
}

QList<QStringView> components(const QString &path)
{
    QList<QStringView> out;
    // SkipEmptyParts makes "/a//b/" and "a/b" the same two components, so leading, trailing and
    // doubled slashes do not matter.
    for (QStringView part : QStringView(path).split(u'/', Qt::SkipEmptyParts))
        out.append(part);
    return out;
}

bool sameComponent(QStringView a, QStringView b)
{
    // The exact comparison runs first; NFC copies are made only when the spellings differ, so a
    // precomposed "é" and "e" plus a combining accent count as one component.
    if (a == b)
        return true;
    return a.toString().normalized(QString::NormalizationForm_C)
        == b.toString().normalized(QString::NormalizationForm_C);
}

} // namespace

QString WriteError::message() const
{
    // Only the file's last path component goes into the message.
    const QString name = m_path.section(QLatin1Char('/'), -1);
    // Disk-full is checked before ENOENT and before the general cause text.
    if (ErrorWords::isDiskFull(m_errno))
        return QStringLiteral("The disk is full. The file “%1” couldn’t be saved.").arg(name);
    if (m_errno == ENOENT)
        return QStringLiteral("The file “%1” couldn’t be saved: its folder is no longer there.").arg(name);
    const QString cause = ErrorWords::fileCause(m_errno);
    if (!cause.isEmpty())
        return QStringLiteral("The file “%1” couldn’t be saved: %2.").arg(name, cause);
    return QStringLiteral("The file “%1” couldn’t be saved.").arg(name);
}

QString relativePath(const QString &from, const QString &to)
{
    const QList<QStringView> base = components(from);
    const QList<QStringView> target = components(to);
    qsizetype common = 0;
    // The shared leading components are skipped. From "/music/lists" to "/music/a/x.flac", one
    // component is shared; "lists" gives "..", then "a/x.flac" follows, giving "../a/x.flac".
    while (common < base.size() && common < target.size() && sameComponent(base[common], target[common]))
        ++common;

    QString out;
    for (qsizetype i = common; i < base.size(); ++i) {
        if (!out.isEmpty())
            out.append(QLatin1Char('/'));
        out.append(QLatin1String(".."));
    }
    for (qsizetype i = common; i < target.size(); ++i) {
        if (!out.isEmpty())
            out.append(QLatin1Char('/'));
        out.append(target[i]);
    }
    // Equal paths, or two empty ones, give "." rather than an empty line.
    return out.isEmpty() ? QStringLiteral(".") : out;
}

namespace {

template<typename List>
QString textOf(const Playlist &playlist, const List &tracks, const std::optional<QUrl> &relativeTo,
               const UrlForTrack &urlForTrack)
{
    // One pass over the tracks fills a table keyed by the playlist's own ids,
    // so a long playlist never scans the track list per entry and a large
    // library costs no table of its own size. With a repeated track id the
    // first track wins.
    QHash<QUuid, const Track *> byId;
    byId.reserve(playlist.trackIDs.size());
    for (const QUuid &id : playlist.trackIDs)
        byId.insert(id, nullptr);
    for (const Track &t : tracks) {
        const auto it = byId.find(t.id);
        // A pointer is set only while still null, so a second track with the same id never
        // replaces the first; tracks whose ids the playlist lacks are ignored.
        if (it != byId.end() && !*it)
            *it = &t;
    }

    const std::optional<QString> basePath =
        relativeTo ? std::optional<QString>(filePath(*relativeTo)) : std::nullopt;

    QString out;
    // This is only a capacity estimate; the string grows past it as needed.
    out.reserve(16 + playlist.trackIDs.size() * 160);
    out.append(QLatin1String("#EXTM3U\n"));
    for (const QUuid &id : playlist.trackIDs) {
        // An id with no track in the list maps to null, and the entry is left out entirely, with
        // no #EXTINF line.
        const Track *found = byId.value(id);
        if (!found)
            continue;
        const Track &track = *found;
        // When urlForTrack is given, its URL replaces track.url.
        const QString path = urlForTrack ? filePath(urlForTrack(track)) : filePath(track.url);
        // A break in the path would give the reader a second, forged location.
        if (holdsLineBreak(path))
            continue;

        out.append(QLatin1String("#EXTINF:"));
        out.append(QString::number(wholeSeconds(track.duration)));
        out.append(QLatin1Char(','));
        // Duration 215.9, artist "A" and title "T" give "#EXTINF:215,A - T"; with an empty artist
        // the line is "#EXTINF:215,T".
        if (!track.artist.isEmpty()) {
            appendInfoText(out, track.artist);
            out.append(QLatin1String(" - "));
        }
        appendInfoText(out, track.title);
        out.append(QLatin1Char('\n'));
        if (basePath) {
            const QString relative = relativePath(*basePath, path);
            // Readers take a line starting with "#" for a comment or directive
            // and would drop the entry ("#1 Hits/..." under the library root).
            if (relative.startsWith(QLatin1Char('#')))
                out.append(QLatin1String("./"));
            out.append(relative);
        } else {
            out.append(path);
        }
        out.append(QLatin1Char('\n'));
    }
    return out;
}

template<typename List>
void writeText(const Playlist &playlist, const List &tracks, const QUrl &to, bool relativePaths,
               const UrlForTrack &urlForTrack)
{
    const QString target = filePath(to);
    std::optional<QUrl> base;
    if (relativePaths) {
        // The base is the text before the last slash; a target with no slash or only a leading one
        // ("x.m3u", "/x.m3u") uses "/" as base.
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        base = QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : target.left(slash));
    }
    // The whole text is built and encoded before the folder check and before the file is opened.
    const QByteArray bytes = textOf(playlist, tracks, base, urlForTrack).toUtf8();

    // The folder is the user's choice: a missing one is an error, not created.
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir())
        throw WriteError(WriteError::Kind::cannotOpen, target,
                         FileError(FileError::Kind::writeFailed, target, ENOENT).cause(), ENOENT);
    SafeFileWriter file(target);
    try {
        file.open();
    } catch (const FileError &e) {
        throw WriteError(WriteError::Kind::cannotOpen, target, e.cause(), e.errnoValue());
    }
    // A short write counts as a failure. A writeErrno of 0 is reported as EIO, and discard runs
    // before the throw.
    if (file.write(bytes) != bytes.size()) {
        const FileError error(FileError::Kind::writeFailed, target, file.writeErrno() != 0 ? file.writeErrno() : EIO);
        file.discard();
        throw WriteError(WriteError::Kind::cannotWrite, target, error.cause(), error.errnoValue());
    }
    try {
        // Commit failures are reported as cannotCommit with the FileError's cause and errno.
        file.commit();
    } catch (const FileError &e) {
        throw WriteError(WriteError::Kind::cannotCommit, target, e.cause(), e.errnoValue());
    }
}

} // namespace

QString m3uText(const Playlist &playlist, const QList<Track> &tracks, const std::optional<QUrl> &relativeTo,
                const UrlForTrack &urlForTrack)
{
    return textOf(playlist, tracks, relativeTo, urlForTrack);
}

template<std::same_as<RecordList<Track>> Records>
QString m3uText(const Playlist &playlist, const Records &tracks, const std::optional<QUrl> &relativeTo,
                const UrlForTrack &urlForTrack)
{
    return textOf(playlist, tracks, relativeTo, urlForTrack);
}
// The template is defined only in this file, so the RecordList<Track> version is instantiated here
// for callers elsewhere to link against.
template QString m3uText(const Playlist &, const RecordList<Track> &, const std::optional<QUrl> &,
                         const UrlForTrack &);

void write(const Playlist &playlist, const QList<Track> &tracks, const QUrl &to, bool relativePaths,
           const UrlForTrack &urlForTrack)
{
    writeText(playlist, tracks, to, relativePaths, urlForTrack);
}

template<std::same_as<RecordList<Track>> Records>
void write(const Playlist &playlist, const Records &tracks, const QUrl &to, bool relativePaths,
           const UrlForTrack &urlForTrack)
{
    writeText(playlist, tracks, to, relativePaths, urlForTrack);
}
// Explicit instantiation for RecordList<Track>, for the same reason as m3uText's.
template void write(const Playlist &, const RecordList<Track> &, const QUrl &, bool, const UrlForTrack &);

} // namespace zelto::PlaylistExporter
