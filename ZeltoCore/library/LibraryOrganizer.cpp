/*
 * Builds the path a track is organised to, root/artist/album/[disc-]track title.ext, from the
 * track's tags. Each part has characters unsafe in file names replaced with '-', leading and
 * trailing spaces and dots trimmed, and is cut to a UTF-8 byte limit. safeComponent falls back to
 * a second text when the first comes out empty. destinationURL throws OrganizerError when the
 * joined path does not lie strictly below the root.
 */
#include "library/LibraryOrganizer.h"

#include <QDir>
#include <QFileInfo>

namespace zelto::LibraryOrganizer {

namespace {

// Path separators, characters other systems reserve in names, and control characters all become
// '-' in sanitize.
bool isReplaced(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        // C0, DEL and C1 controls: NUL cannot be in a path at all, the rest
        // make names that break terminals and playlists.
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// Only the two ends are trimmed; inner spaces and dots stay. Example: " .A.b. " gives "A.b".
QString trimSpacesAndDots(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Pads to at least two digits: 3 gives "03", while 12 and 123 stay as they are.
QString formatNumber(qint64 n)
{
    return QString::asprintf("%02lld", static_cast<long long>(n));
}

} // namespace

QString OrganizerError::message() const
{
    return genericErrorMessage(QStringLiteral("Zelto.LibraryOrganizer.OrganizerError"), int(m_kind));
}

// Works on code points, so a character outside the BMP is kept or replaced whole. Example: "AC/DC:
// Live" becomes "AC-DC- Live".
QString sanitize(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4())
        out += isReplaced(c) ? QString(QLatin1Char('-')) : QString::fromUcs4(&c, 1);
    return trimSpacesAndDots(out);
}

// Cuts only between code points, using their UTF-8 widths, so the result never exceeds maxBytes
// and never ends mid-character. Example: "héllo" with maxBytes 3 gives "hé", because h takes 1
// byte and é takes 2.
QString truncateUtf8(const QString &text, int maxBytes)
{
    if (maxBytes <= 0)
        return {};
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString out;
    int bytes = 0;
    for (char32_t c : text.toUcs4()) {
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Trimmed again after truncation, because a cut can leave a trailing space or dot. The result can
// still be empty when the fallback sanitises to nothing.
QString safeComponent(const QString &text, const QString &fallback, int reservedBytes)
{
    QString name = trimSpacesAndDots(truncateUtf8(sanitize(text), kMaxComponentBytes - reservedBytes));
    if (name.isEmpty())
        name = trimSpacesAndDots(truncateUtf8(sanitize(fallback), kMaxComponentBytes - reservedBytes));
    return name;
}

// Strictly below: the root itself does not count. The added '/' keeps "/music2/x" from passing as
// below "/music". cleanPath folds "..", so "/music/../etc" is not below either.
bool liesBelow(const QString &path, const QString &root)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

// Example: artist "Björk", empty album, disc 2, track 3, title "Joga", file "x.flac" gives
// root/Björk/Unknown Album/2-03 Joga.flac. Disc 1 or no disc adds no disc part, and no track
// number drops the whole prefix.
QUrl destinationURL(const Track &track, const QUrl &root)
{
    const QString rootPath = root.toLocalFile();
    const QFileInfo current(track.url.toLocalFile());
    const QString extension = current.suffix();
    const QString ownName = current.completeBaseName();

    const QString artist = safeComponent(track.artist, QStringLiteral("Unknown Artist"));
    const QString album = safeComponent(track.album, QStringLiteral("Unknown Album"));

    QString prefix;
    if (track.trackNumber) {
        if (track.discNumber && *track.discNumber >= 2)
            prefix = QString::number(*track.discNumber) + QLatin1Char('-');
        prefix += formatNumber(*track.trackNumber) + QLatin1Char(' ');
    }
    const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    // The prefix and ".ext" bytes are reserved from the title's limit, so the whole file name
    // keeps within the limit of one component.
    const int reserved = int(prefix.toUtf8().size() + dotExtension.toUtf8().size());
    // An empty title, or one that sanitises to nothing, keeps the file's own name.
    const QString title = safeComponent(track.title.isEmpty() ? ownName : track.title,
                                        safeComponent(ownName, QStringLiteral("Untitled"), reserved), reserved);
    // The title falls back to the file's own base name, then to "Untitled", each cut to the same
    // reserved length.
    const QString fileName = prefix + title + dotExtension;

    const QString path = rootPath + QLatin1Char('/') + artist + QLatin1Char('/') + album + QLatin1Char('/') + fileName;
    // A last guard: a joined path that is not strictly below the root throws outsideRoot instead
    // of returning a URL.
    if (!liesBelow(path, rootPath))
        throw OrganizerError(OrganizerError::Kind::outsideRoot);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

} // namespace zelto::LibraryOrganizer
