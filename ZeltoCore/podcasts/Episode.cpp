/*
 * Converts a download state to and from its stored name. Parsing compares the text with each
 * state's name in turn, so text that names no state gives nullopt.
 */
#include "Episode.h"

namespace zelto {

QString toString(DownloadState state)
{
    switch (state) {
    case DownloadState::notDownloaded: return QStringLiteral("notDownloaded");
    case DownloadState::downloading: return QStringLiteral("downloading");
    case DownloadState::downloaded: return QStringLiteral("downloaded");
    case DownloadState::failed: return QStringLiteral("failed");
    }
    // Reached only for a value outside the four enumerators; gives an empty string.
    return {};
}

std::optional<DownloadState> downloadStateFromString(const QString &raw)
{
    for (DownloadState s : allDownloadStates) {
        if (toString(s) == raw)
            return s;
    }
    return std::nullopt;
}

} // namespace zelto
