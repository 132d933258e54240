/*
 * Checks the names and paths a folder panel sends, and answers each with a QVariantMap that pairs
 * one result key with an "error" key, which is empty on success. The small builders in the
 * anonymous namespace make those maps, so each public method gives one shape on every return.
 * createFolder and fileNamed share isPlainName, so both accept only a single path component.
 * typedFolder first resolves a typed path against the home folder or the shown folder, then checks
 * that it exists.
 */
#include "FolderChoice.h"

#include "files/LibraryOrganizer.h"
#include "shell/Formatters.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zelto {

namespace {

QVariantMap made(const QString &path)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("error"), QString()}};
}

QVariantMap refusedToMake(const QString &why)
{
    return {{QStringLiteral("path"), QString()}, {QStringLiteral("error"), why}};
}

QVariantMap found(const QString &path)
{
    return {{QStringLiteral("folder"), QUrl::fromLocalFile(path)}, {QStringLiteral("error"), QString()}};
}

QVariantMap notFound(const QString &why)
{
    return {{QStringLiteral("folder"), QUrl()}, {QStringLiteral("error"), why}};
}

// A single path component: not empty, no '/', not "." or "..", no character below U+0020, and no
// longer in UTF-8 bytes than LibraryOrganizer::kMaxComponentBytes. The control-character test also
// refuses a line break that trimSpacesAndTabs leaves in place.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && name.toUtf8().size() <= LibraryOrganizer::kMaxComponentBytes
           && std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
}

QVariantMap named(const QString &path)
{
    return {{QStringLiteral("file"), QUrl::fromLocalFile(path)}, {QStringLiteral("error"), QString()}};
}

QVariantMap refusedName(const QString &why)
{
    return {{QStringLiteral("file"), QUrl()}, {QStringLiteral("error"), why}};
}

} // namespace

QVariantMap FolderChoice::createFolder(const QUrl &parent, const QString &name)
{
    const QString trimmedName = trimSpacesAndTabs(name);
    if (!parent.isLocalFile())
        return refusedToMake(QStringLiteral("Choose a folder first."));
    if (!isPlainName(trimmedName))
        return refusedToMake(QStringLiteral("“%1” can’t be a folder name.").arg(trimmedName));
    const QDir folder(parent.toLocalFile());
    const QString path = folder.filePath(trimmedName);
    // Checked before mkdir so that an existing file or folder gets its own message instead of the
    // general failure.
    if (QFileInfo::exists(path))
        return refusedToMake(QStringLiteral("“%1” already exists.").arg(trimmedName));
    if (!folder.mkdir(trimmedName))
        return refusedToMake(QStringLiteral("The folder “%1” couldn’t be made here.").arg(trimmedName));
    return made(path);
}

QVariantMap FolderChoice::typedFolder(const QString &text, const QUrl &shown)
{
    // A pasted path often brings a line break or spaces along.
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return notFound(QStringLiteral("Type the path of a folder."));
    QString path = typed;
    // A typed "file:" URL goes through QUrl, so toLocalFile decodes its percent-escapes into a
    // plain path.
    if (typed.startsWith(QLatin1String("file:"))) {
        const QUrl url(typed);
        if (!url.isLocalFile())
            return notFound(QStringLiteral("“%1” isn’t a folder on this computer.").arg(typed));
        path = url.toLocalFile();
    } else if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
        // "~" becomes the home folder and "~/music" becomes home plus "/music"; "~name" is not
        // expanded and falls through to the relative case.
        path = QDir::homePath() + typed.mid(1);
    } else if (QDir::isRelativePath(typed)) {
        if (!shown.isLocalFile())
            return notFound(QStringLiteral("There’s no folder “%1”.").arg(typed));
        // A relative path is joined to the folder on show, e.g. "Albums" under "/home/a" becomes
        // "/home/a/Albums".
        path = QDir(shown.toLocalFile()).filePath(typed);
    }
    // Collapses "." and ".." parts and doubled slashes, e.g. "/home/a/../b//c" becomes
    // "/home/b/c"; symbolic links are left as they are.
    path = QDir::cleanPath(path);
    const QFileInfo info(path);
    if (!info.exists())
        return notFound(QStringLiteral("There’s no folder “%1”.").arg(typed));
    if (!info.isDir())
        return notFound(QStringLiteral("“%1” isn’t a folder.").arg(typed));
    return found(path);
}

QVariantMap FolderChoice::fileNamed(const QUrl &folder, const QString &name, const QString &suffix)
{
    QString trimmedName = trimSpacesAndTabs(name);
    if (!folder.isLocalFile() || !QFileInfo(folder.toLocalFile()).isDir())
        return refusedName(QStringLiteral("Choose a folder first."));
    if (trimmedName.isEmpty())
        return refusedName(QStringLiteral("Type a name for the file."));
    const QString ending = QLatin1Char('.') + suffix;
    // The ending is compared without case: "Song.FLAC" with suffix "flac" stays as it is, while
    // "song" becomes "song.flac".
    if (!suffix.isEmpty() && !trimmedName.endsWith(ending, Qt::CaseInsensitive))
        trimmedName += ending;
    // Runs after the suffix is added, so the byte limit counts it; the message quotes the name as
    // typed, without the added ending.
    if (!isPlainName(trimmedName))
        return refusedName(QStringLiteral("“%1” can’t be a file name.").arg(trimSpacesAndTabs(name)));
    const QString path = QDir(folder.toLocalFile()).filePath(trimmedName);
    // An existing file of that name still passes; only a folder is refused.
    if (QFileInfo(path).isDir())
        return refusedName(QStringLiteral("“%1” is a folder.").arg(trimmedName));
    return named(path);
}

QUrl FolderChoice::nearestFolder(const QString &path)
{
    if (!path.isEmpty() && QDir::isAbsolutePath(path)) {
        QString candidate = QDir::cleanPath(path);
        // Climbs one parent at a time, e.g. "/home/a/gone/x" to "/home/a/gone" to "/home/a". The
        // parent of "/" is "/" itself, which ends the loop at the root.
        while (!QFileInfo(candidate).isDir()) {
            const QString above = QFileInfo(candidate).path();
            if (above == candidate)
                break;
            candidate = above;
        }
        // Checked again because the loop can also stop at the root without having found a folder.
        if (QFileInfo(candidate).isDir())
            return QUrl::fromLocalFile(candidate);
    }
    // An empty or relative path, or one with no existing folder above it, opens at the home
    // folder.
    return QUrl::fromLocalFile(QDir::homePath());
}

QString FolderChoice::displayPath(const QUrl &folder)
{
    return folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : folder.toString();
}

} // namespace zelto
