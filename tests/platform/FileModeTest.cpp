// Every file this program makes gets 0666 less the umask, whoever writes it;
// a replaced file keeps the mode it had.
#include "files/LibraryOrganizer.h"
#include "platform/FileMode.h"
#include "platform/FlacEncoder.h"
#include "platform/SafeFileWriter.h"
#include "playlists/PlaylistExporter.h"
#include "sync/DeviceFiles.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace zelto;

namespace {

// Returns a file's permission bits, setuid, setgid and sticky included, with the file-type bits
// masked off, or mode_t(-1) when stat fails, which no expected mode equals.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// Sets the umask for one test and gives the old one back.
class Umask
{
public:
    // umask returns the mask it replaces, which is kept for the destructor; rereadUmask runs only
    // after the process mask has changed, both here and on restore.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) { rereadUmask(); }
    ~Umask()
    {
        ::umask(m_old);
        rereadUmask();
    }
    // Copying is deleted so the saved mask is put back exactly once.
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};

struct Writer
{
    const char *name;
    // Makes a new file in `folder` and returns its path.
    std::function<QString(const QString &folder)> make;
};

// One entry per place the program creates a file; each make call gets a fresh folder and returns
// the path whose mode is checked.
const Writer writers[] = {
    {"store", [](const QString &folder) {
         const QString path = folder + QStringLiteral("/library.json");
         writeWholeFile(path, QByteArrayLiteral("{}"));
         return path;
     }},
    {"download in progress", [](const QString &folder) {
         // An episode's .part file, as it is while the download runs.
         static std::optional<SafeFileWriter> writer;
         // The writer is static so it, and its open temporary file, outlive the lambda; emplace
         // destroys the writer from the previous call first.
         writer.emplace(folder + QStringLiteral("/episode.mp3"), QStringLiteral(".zelto-download-1.part"));
         writer->open();
         // The mode checked is the temporary file's, while it is still open.
         return writer->temporaryPath();
     }},
    {"playlist export", [](const QString &folder) {
         const QString path = folder + QStringLiteral("/list.m3u");
         PlaylistExporter::write(Playlist {QUuid::createUuid(), QStringLiteral("List"), {}, 0, 0}, QList<Track>(),
                                 QUrl::fromLocalFile(path), false);
         return path;
     }},
    {"device copy", [](const QString &folder) {
         const QString path = folder + QStringLiteral("/copy.flac");
         DeviceFiles::copyFile(test::copyFixture(QStringLiteral("tiny.flac"), folder, QStringLiteral("source.flac")), path);
         return path;
     }},
    {"rip", [](const QString &folder) {
         const QString path = folder + QStringLiteral("/track.flac");
         FlacEncoder encoder(2, 16, 44100, 0);
         EXPECT_EQ(encoder.open(path), FlacEncoder::Status::ok);
         return path;
     }},
    {"organiser copy", [](const QString &folder) {
         // The source is then made 0666, so a copy that kept the source's mode would fail the
         // check under either umask.
         const QString source = test::copyFixture(QStringLiteral("tiny.flac"), folder, QStringLiteral("source.flac"));
         ::chmod(QFile::encodeName(source).constData(), 0666);
         const QString path = folder + QStringLiteral("/Artist/Album/01 Title.flac");
         // The Artist/Album folders don't exist beforehand, so placeFile must create them as well
         // as the file for the mode check to pass.
         LibraryOrganizer::placeFile(source, QUrl::fromLocalFile(path), QUrl::fromLocalFile(folder), true);
         return path;
     }},
};

} // namespace

TEST(FileMode, NewFilesFollowTheUmask)
{
    // Under 022 each new file must be 0644, under 077 it must be 0600.
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        const Umask umask(mask);
        for (const Writer &writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + " under umask 0" + std::to_string(mask));
            QTemporaryDir dir;
            const QString path = writer.make(dir.path());
            EXPECT_EQ(modeOf(path), 0666 & ~mask) << path.toStdString();
        }
    }
}

TEST(FileMode, ReplacedFilesKeepTheirMode)
{
    // With umask 022 a new file would be 0644, so 0600 surviving the rewrite shows the old mode
    // was carried over, not recomputed.
    const Umask umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.json"));
    writeWholeFile(path, QByteArrayLiteral("{}"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    writeWholeFile(path, QByteArrayLiteral("{\"tracks\":[]}"));
    EXPECT_EQ(modeOf(path), mode_t(0600));
}
