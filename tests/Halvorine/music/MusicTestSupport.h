#pragma once

#include "rip/CDRipController.h"
#include "shell/WindowState.h"
#include "library/Library.h"
#include "support/TempAppData.h"

#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace zelto::test {

// A library track without a file; album artist and year as given.
inline Track musicTrack(const QString &title, const QString &artist = {}, const QString &album = {},
                        std::optional<qint64> disc = {}, std::optional<qint64> number = {})
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(QStringLiteral("/music/") + t.id.toString(QUuid::WithoutBraces) + ".flac");
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.discNumber = disc;
    t.trackNumber = number;
    return t;
}

// A library in a temporary folder and a window state without the application.
struct MusicLibrary
{
    TempAppData appData;
    Library library{QUrl::fromLocalFile(appData.path(QStringLiteral("Music")))};
    WindowState window{nullptr, std::make_unique<CDRipController>()};
};

} // namespace zelto::test
