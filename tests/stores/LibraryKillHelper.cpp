// Starts a Library the way the application does, for the kill tests
// (LibraryKillTest): argv[1] is what to do, argv[2] the folder that stands
// in for the application-data folder, argv[3] the library root.
//   start     prints "reading", loads the stores, prints "loaded <tracks>" and exits
//   organize  the same, then prints "ready", organises the files, prints "organized"
//   save      loads, prints "ready", then changes every track and prints "changed <n>"
//             again and again until a quit signal ends its event loop
//   watch     loads, watches the root as the window does, prints "watching"
//             and runs until a quit signal ends its event loop
// Quit signals are handled as the application handles them.
#include "library/Library.h"
#include "library/LibraryWatch.h"
#include "platform/QuitSignals.h"
#include "stores/StoreCheck.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace zelto;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuitSignals quitSignals;
    StoreCheck::programOverride = QStringLiteral(ZELTO_STORE_CHECK);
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
    if (mode == QLatin1String("watch")) {
        library.startWatching();
        if (!library.watch().watcher() || !library.watch().watcher()->waitUntilWatching())
            return 3;
        std::puts("watching");
        std::fflush(stdout);
        if (QuitSignals::received())
            return 0;
        return app.exec();
    }
    if (mode == QLatin1String("save")) {
        // Each change stamps its number into every track, so the file shows
        // which change it holds.
        qint64 generation = 0;
        QTimer changes;
        changes.setInterval(2);
        QObject::connect(&changes, &QTimer::timeout, &library, [&] {
            QList<Track> tracks = library.tracks().toList();
            ++generation;
            for (Track &t : tracks)
                t.bpm = generation;
            library.setTracks(std::move(tracks));
            std::printf("changed %lld\n", static_cast<long long>(generation));
            std::fflush(stdout);
        });
        changes.start();
        if (QuitSignals::received())
            return 0;
        return app.exec();
    }
    QCoro::waitFor(library.organizeFiles());
    library.flush();
    std::puts("organized");
    return 0;
}
