// Starts a Library the way the application does, for the kill tests
// (LibraryKillTest): argv[1] is what to do, argv[2] the folder that stands
// in for the application-data folder, argv[3] the library root.
//   start     prints "reading", loads the stores, prints "loaded <tracks>" and exits
//   organize  the same, then prints "ready", organises the files, prints "organized"
#include "library/Library.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>

#include <cstdio>

using namespace zelto;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QDir dir(QString::fromLocal8Bit(argv[2]));
    Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Halvorine/library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/podcasts.json")));

    // The kill test times its kills from here.
    std::puts("reading");
    std::fflush(stdout);
    Library library(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])));
    if (mode == QLatin1String("start")) {
        std::printf("loaded %lld\n", static_cast<long long>(library.tracks().size()));
        return 0;
    }
    std::puts("ready");
    std::fflush(stdout);
    QCoro::waitFor(library.organizeFiles());
    library.flush();
    std::puts("organized");
    return 0;
}
