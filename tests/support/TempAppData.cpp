/*
 * Points every Library store location at a file in a temporary folder and keeps the earlier
 * overrides to put back on destruction. It also reads and writes files below that folder for
 * tests. The constructor and destructor walk each store index from 0 up to storeCount, so
 * overrideOf and storePath need a case for every Store value.
 */
#include "TempAppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelto::test {

namespace {
// Returns a reference to Library's static override, so assigning through it changes what Library
// uses.
std::optional<QUrl> &overrideOf(Library::Store store)
{
    switch (store) {
    case Library::Store::library: return Library::libraryURLOverride;
    case Library::Store::playlists: return Library::playlistsURLOverride;
    case Library::Store::smartPlaylists: return Library::smartPlaylistsURLOverride;
    case Library::Store::deviceProfiles: return Library::deviceProfilesURLOverride;
    case Library::Store::podcasts: return Library::podcastsURLOverride;
    }
    Q_UNREACHABLE();
}
} // namespace

QString TempAppData::storePath(Library::Store store)
{
    switch (store) {
    case Library::Store::library: return QStringLiteral("Halvorine/library.json");
    case Library::Store::playlists: return QStringLiteral("Zelto/playlists.json");
    case Library::Store::smartPlaylists: return QStringLiteral("Zelto/smartplaylists.json");
    case Library::Store::deviceProfiles: return QStringLiteral("Zelto/device_profiles.json");
    case Library::Store::podcasts: return QStringLiteral("Zelto/podcasts.json");
    }
    Q_UNREACHABLE();
}

TempAppData::TempAppData()
{
    // The old value is saved before it is overwritten, so the destructor restores it exactly,
    // whether it was set or empty.
    for (int i = 0; i < Library::storeCount; ++i) {
        const auto store = Library::Store(i);
        m_saved[i] = overrideOf(store);
        // Only the URL is set; the file and its folder stay absent until something writes them.
        overrideOf(store) = QUrl::fromLocalFile(path(storePath(store)));
    }
}

TempAppData::~TempAppData()
{
    for (int i = 0; i < Library::storeCount; ++i)
        overrideOf(Library::Store(i)) = m_saved[i];
}

void TempAppData::write(const QString &relative, const QByteArray &content) const
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    // A short write counts as failure too; qFatal ends the run rather than let a test start on a
    // half-seeded store.
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("TempAppData: cannot write %s", qPrintable(file));
}

QByteArray TempAppData::read(const QString &relative) const
{
    QFile f(path(relative));
    // A missing or unreadable file comes back empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace zelto::test
