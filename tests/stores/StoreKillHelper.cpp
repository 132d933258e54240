// Saves a large library over and over with the store writer's save function
// until it is killed, printing "ready" once, "saving <n>" before each save and
// "saved <n>" after it.
// Used by StoreCrashTest: argv[1] is the folder that stands in for the
// application-data folder.
#include "library/Library.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace zelto;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Halvorine/library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Zelto/podcasts.json")));

    QList<Track> tracks;
    for (int i = 0; i < 20000; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(QStringLiteral("/home/ann/Music/Artist %1/Album %2/%3 Title %4.flac")
                                        .arg(i / 100).arg(i / 10).arg(i % 10).arg(i));
        t.title = QStringLiteral("Title %1 with a realistic length").arg(i);
        t.artist = QStringLiteral("Artist %1").arg(i / 100);
        t.album = QStringLiteral("Album %1").arg(i / 10);
        t.duration = 200.5 + i;
        t.dateAdded = 700000000.25 + i;
        tracks.append(t);
    }
    std::puts("ready");
    std::fflush(stdout);
    // Every save writes one generation, stamped into every track, so a file
    // mixing two saves shows up as well as a cut-off one.
    for (qint64 generation = 0;; ++generation) {
        for (Track &t : tracks)
            t.bpm = generation;
        const auto records = RecordList<Track>::fromList(tracks);
        // The test aims its kills between this line and the next.
        std::printf("saving %lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
        // The save the Library's store writer runs, called directly.
        Library::saveTrackRecords(records);
        std::printf("saved %lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
    }
}
