/*
 * Text helpers and export plumbing shared by the playlist screens. It builds count and summary
 * texts and proposes an export file name. A wrapper runs a writer for a local file and turns a
 * failure into a sentence for the window, logging it in the playlists category.
 */
#include "playlists/PlaylistScreenSupport.h"

#include "Error.h"
#include "files/LibraryOrganizer.h"
#include "shell/Formatters.h"

#include <QFileInfo>

namespace zelto {

Q_LOGGING_CATEGORY(lcPlaylistScreens, "zelto.playlists")

QString trackCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 track") : QStringLiteral("%1 tracks").arg(count);
}

QString trackSummaryText(qsizetype count, double seconds)
{
    return trackCountText(count) + QStringLiteral(" \u00B7 ") + formatDuration(seconds);
}

QString exportFileName(const QString &name)
{
    // The extension is ASCII, so its QChar count equals its byte count, and subtracting it leaves
    // the name plus ".m3u8" within kMaxComponentBytes.
    static const QString extension = QStringLiteral(".m3u8");
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(c == u'/' || c.category() == QChar::Other_Control ? QChar(u'-') : c);
    return LibraryOrganizer::truncateUtf8(safe, LibraryOrganizer::kMaxComponentBytes - int(extension.size()))
           + extension;
}

bool exportTargetExists(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
}

QString exportPlaylistFile(const QUrl &url, const std::function<void()> &write)
{
    // A non-local URL or an empty path is refused before write runs.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        qCWarning(lcPlaylistScreens) << "playlist export refused: not a local file:" << url.toDisplayString();
        return QStringLiteral("The playlist can only be exported to a file on this computer.");
    }
    try {
        write();
        return {};
    } catch (const Error &error) {
        qCWarning(lcPlaylistScreens) << "playlist export failed:" << error.message();
        return error.message();
    } catch (const std::exception &error) {
        qCWarning(lcPlaylistScreens) << "playlist export failed:" << error.what();
    }
    return QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(url.toLocalFile()).fileName());
}

} // namespace zelto
