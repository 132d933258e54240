/*
 * Drives EpisodeDownloader against a LoopbackHttpServer whose replies can be delayed, cut, held,
 * trickled or sent without a length, saving into a folder inside a QTemporaryDir. The fixture
 * builds episodes that point at server paths and runs download through awaitTask, which waits for
 * the task and lets a thrown DownloadError or FileError reach the test. The cases fix how a file
 * name is made from the title and the URL's extension, how clashing names are settled, when
 * progress is reported, which answers are refused and with what message and code, and that a
 * refused or failed download leaves nothing in the folder.
 */
#include "podcasts/EpisodeDownloader.h"

#include "platform/FileError.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "podcasts/PodcastTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using DownloadError = EpisodeDownloader::DownloadError;

namespace {

// Every byte is written before use, so the uninitialised allocation is never read; the repeating
// a-to-z pattern gives the same body on every run for a byte-for-byte comparison.
QByteArray body(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// Members are destroyed in reverse order, so the downloader goes first, then the server, then the
// temporary directory with everything saved in it.
class EpisodeDownloaderTest : public ::testing::Test
{
protected:
    // Each call makes fresh random ids, so episodes that share a title are still distinct
    // downloads, and a name that falls back to the id differs between them.
    Episode episode(const QString &title, const QString &path)
    {
        Episode e;
        e.id = QUuid::createUuid();
        e.podcastID = QUuid::createUuid();
        e.title = title;
        e.remoteURL = server.url(path);
        return e;
    }

    // Blocks until the download ends; the progress list is optional, and without one the reported
    // fractions are dropped.
    QUrl download(const Episode &e, QList<double> *progress = nullptr)
    {
        return awaitTask(downloader.download(e, folderURL(), [progress](double f) {
            if (progress)
                progress->append(f);
        }));
    }

    // Returns the DownloadError the download throws; if it succeeds instead, ADD_FAILURE marks the
    // test failed, so a caller expecting alreadyDownloading cannot pass on the returned value.
    // Other exception types are not caught here.
    DownloadError downloadError(const Episode &e)
    {
        try {
            download(e);
        } catch (const DownloadError &error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return DownloadError::alreadyDownloading();
    }

    QUrl folderURL() const { return QUrl::fromLocalFile(folder()); }
    // Nothing in the fixture creates this folder, so a download into it has to make it.
    QString folder() const { return dir.filePath(QStringLiteral("Podcasts/Show")); }
    // Every name in the folder, hidden ones included.
    QStringList entries() const
    {
        // Directories and system entries count too, so any leftover temporary or subfolder makes a
        // comparison with an empty list fail; sorting by name keeps the list stable.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
    // A file that cannot be opened reads as empty, which differs from every non-empty expected
    // body.
    static QByteArray contents(const QUrl &file)
    {
        QFile f(file.toLocalFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    LoopbackHttpServer server;
    EpisodeDownloader downloader;
};

} // namespace

TEST_F(EpisodeDownloaderTest, SavesUnderTheSanitisedTitle)
{
    // Several times Qt's read-ahead window, so its thread must stop and
    // resume as the body is written; a lost or doubled piece shows.
    const QByteArray data = body(20 * 1024 * 1024);
    server.setReply(QStringLiteral("/ep.mp3"), Reply::bytes(data, "audio/mpeg"));
    server.setReply(QStringLiteral("/ep.M4A"), Reply::bytes("m4a", "audio/mp4"));
    server.setReply(QStringLiteral("/plain"), Reply::bytes("plain", "audio/mpeg"));

    // ':', '/' and '?' each become '-', so "Ep 1: Hello/World?" is saved as "Ep 1-
    // Hello-World-.mp3", with the extension taken from the URL path.
    const QUrl saved = download(episode(QStringLiteral("Ep 1: Hello/World?"), QStringLiteral("/ep.mp3")));
    EXPECT_EQ(saved, QUrl::fromLocalFile(folder() + QStringLiteral("/Ep 1- Hello-World-.mp3")));
    EXPECT_EQ(contents(saved), data);
    // The request may carry no User-Agent, or one not beginning with "Zelto", but never one that
    // does.
    EXPECT_TRUE(server.requests().first().header("User-Agent").isEmpty() ||
                !server.requests().first().header("User-Agent").startsWith("Zelto"));

    // A title of only blanks and dots leaves no usable name, so the file is named after the
    // episode id in upper case without braces; the extension comes from the path's ".M4A",
    // lowered, not from the ".mp3" in the query.
    Episode dots = episode(QStringLiteral(" . .. "), QStringLiteral("/ep.M4A?x=1.mp3"));
    EXPECT_EQ(QFileInfo(download(dots).toLocalFile()).fileName(),
              dots.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a"));

    // Outside text never leaves the folder.
    const QUrl escaped = download(episode(QStringLiteral("../../x"), QStringLiteral("/plain")));
    // The "../" parts of the title must not move the file out of the folder.
    EXPECT_EQ(QFileInfo(escaped.toLocalFile()).absolutePath(), folder());
    EXPECT_EQ(contents(escaped), "plain");
    // 300 copies of é take 600 bytes in UTF-8, so the name must be shortened to at most 255 bytes
    // while staying in the folder.
    const QUrl long_ = download(episode(QString(300, u'é'), QStringLiteral("/plain")));
    EXPECT_EQ(QFileInfo(long_.toLocalFile()).absolutePath(), folder());
    EXPECT_LE(QFileInfo(long_.toLocalFile()).fileName().toUtf8().size(), 255);

    // Once every download has finished, no name containing ".zelto" is left.
    EXPECT_EQ(entries().filter(QStringLiteral(".zelto")), QStringList());
}

// The extension is the last dot-suffix of the path, lower-cased, with the query ignored; a
// missing, empty or overlong suffix, or one holding an encoded slash, space, NUL or non-ASCII
// byte, falls back to "mp3".
TEST(EpisodeDownloader, FileExtension)
{
    const struct
    {
        const char *url;
        const char *extension;
    } cases[] = {
        {"https://a.example/x/ep.mp3", "mp3"},
        {"https://a.example/ep.M4A?type=.ogg", "m4a"},
        {"https://a.example/ep", "mp3"},
        {"https://a.example/ep.", "mp3"},
        {"https://a.example/ep.tar.OGG", "ogg"},
        {"https://a.example/ep.verylongext", "mp3"},
        {"https://a.example/ep.mp3%2F..%2F..%2Fx", "mp3"},
        {"https://a.example/ep.m%20a", "mp3"},
        {"https://a.example/ep.mp%00", "mp3"},
        {"https://a.example/ep.%C3%A9", "mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(EpisodeDownloader::fileExtension(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.extension));
    }
}

TEST_F(EpisodeDownloaderTest, SameTitlesNeverShareAFileButAnEpisodeReplacesItsOwn)
{
    // The first reply waits 200 ms, so the second download runs while the first still holds its
    // name; both titles sanitise to "Same- title".
    server.setReply(QStringLiteral("/a.mp3"), Reply::bytes("first", "audio/mpeg").after(200ms));
    server.setReply(QStringLiteral("/b.mp3"), Reply::bytes("second", "audio/mpeg"));
    Episode first = episode(QStringLiteral("Same: title"), QStringLiteral("/a.mp3"));
    Episode second = episode(QStringLiteral("Same/ title"), QStringLiteral("/b.mp3"));

    // Both at once: the second may not take the name the first is writing.
    auto firstTask = downloader.download(first, folderURL(), {});
    auto secondTask = downloader.download(second, folderURL(), {});
    // Both tasks were started before either is awaited, so the two downloads overlap.
    const QUrl firstFile = awaitTask(std::move(firstTask));
    const QUrl secondFile = awaitTask(std::move(secondTask));
    EXPECT_EQ(QFileInfo(firstFile.toLocalFile()).fileName(), QStringLiteral("Same- title.mp3"));
    EXPECT_EQ(QFileInfo(secondFile.toLocalFile()).fileName(), QStringLiteral("Same- title (2).mp3"));
    EXPECT_EQ(contents(firstFile), "first");
    EXPECT_EQ(contents(secondFile), "second");

    // Downloaded again, each replaces its own file; a third takes a new name.
    server.setReply(QStringLiteral("/b.mp3"), Reply::bytes("second again", "audio/mpeg"));
    // With localURL set to its own file, the episode overwrites that file rather than taking a new
    // name.
    second.localURL = secondFile;
    EXPECT_EQ(download(second), secondFile);
    EXPECT_EQ(contents(secondFile), "second again");
    // This title already reads "Same- title", and both that name and the " (2)" name are taken, so
    // it gets " (3)".
    Episode third = episode(QStringLiteral("Same- title"), QStringLiteral("/b.mp3"));
    EXPECT_EQ(QFileInfo(download(third).toLocalFile()).fileName(), QStringLiteral("Same- title (3).mp3"));
    EXPECT_EQ(contents(firstFile), "first");
    // Exactly three files remain; no temporary survives the replacement.
    EXPECT_EQ(entries().size(), 3);
}

TEST_F(EpisodeDownloaderTest, ProgressIsAFractionOnlyWhenALengthIsAnnounced)
{
    const QByteArray data = body(256 * 1024);
    // The held reply sends half of the body, 131072 of 262144 bytes, then waits for releaseHeld,
    // so progress stops at exactly 0.5 while the download is still running.
    Reply held = Reply::bytes(data, "audio/mpeg");
    held.cutAfter = data.size() / 2;
    held.holdAfterCut = true;
    server.setReply(QStringLiteral("/held.mp3"), held);
    Reply unsized = Reply::bytes(data, "audio/mpeg");
    unsized.closeDelimited = true;
    server.setReply(QStringLiteral("/unsized.mp3"), unsized);

    const Episode e = episode(QStringLiteral("Held"), QStringLiteral("/held.mp3"));
    QList<double> progress;
    auto task = downloader.download(e, folderURL(), [&progress](double f) { progress.append(f); });
    ASSERT_TRUE(zelto::test::waitUntil([&] { return !progress.isEmpty() && progress.last() == 0.5; }));
    EXPECT_TRUE(downloader.isDownloading(e.id));

    // A second call for the running episode fails at once; the first goes on.
    EXPECT_EQ(downloadError(e).kind(), DownloadError::Kind::alreadyDownloading);
    EXPECT_TRUE(downloader.isDownloading(e.id));
    // releaseHeld lets the server send the rest, so the first task can finish with the whole body.
    server.releaseHeld();
    EXPECT_EQ(contents(awaitTask(std::move(task))), data);
    EXPECT_FALSE(downloader.isDownloading(e.id));
    // Every reported fraction lies above 0 and at most 1.
    for (double f : progress) {
        EXPECT_GT(f, 0.0);
        EXPECT_LE(f, 1.0);
    }

    // This reply has no Content-Length, so no fraction can be computed and the list must stay
    // empty.
    QList<double> none;
    const QUrl saved = download(episode(QStringLiteral("Unsized"), QStringLiteral("/unsized.mp3")), &none);
    EXPECT_EQ(contents(saved), data);
    EXPECT_TRUE(none.isEmpty());
}

// A download is whole by its byte count, whether or not the server
// compressed it: a body cut short is never kept.
TEST_F(EpisodeDownloaderTest, ABodyCutShortIsRefusedWhateverItsEncoding)
{
    QByteArray audio(400000, Qt::Uninitialized);
    // A fixed seed and formula give the same pseudo-random bytes on every run.
    quint32 seed = 1;
    for (char &c : audio) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    // An empty compressed result would leave the gzip cases testing nothing, so the test stops
    // there.
    const QByteArray packed = zelto::test::gzipped(audio);
    ASSERT_FALSE(packed.isEmpty());
    // A cut of -1 sends the whole body; withLength false drops Content-Length and ends the body by
    // closing the connection.
    const auto reply = [](QByteArray body, bool gzip, qsizetype cut, bool withLength) {
        Reply r = Reply::bytes(std::move(body), "audio/mpeg");
        if (gzip)
            r.withHeader("Content-Encoding", "gzip");
        r.cutAfter = cut;
        r.closeDelimited = !withLength;
        return r;
    };
    const struct
    {
        const char *name;
        Reply reply;
        bool kept;
    } cases[] = {
        {"identity, whole", reply(audio, false, -1, true), true},
        {"identity, whole without a length", reply(audio, false, -1, false), true},
        {"identity, cut short", reply(audio, false, audio.size() / 2, true), false},
        {"gzip, whole", reply(packed, true, -1, true), true},
        {"gzip, whole without a length", reply(packed, true, -1, false), true},
        {"gzip, cut short", reply(packed, true, packed.size() / 2, true), false},
        {"gzip, cut short without a length", reply(packed, true, packed.size() / 2, false), false},
        {"gzip, damaged", reply(packed.left(100) + QByteArray(packed.size() - 100, 'x'), true, -1, true), false},
        {"brotli", reply(audio, false, -1, true).withHeader("Content-Encoding", "br"), false},
    };
    // Each case gets its own path and title, so file names and request logs never mix between
    // cases.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/e%1.mp3").arg(++n);
        server.setReply(path, c.reply);
        const Episode e = episode(QStringLiteral("Episode %1").arg(n), path);
        if (c.kept) {
            const QUrl saved = download(e);
            // Gzip answers that are kept must be stored decoded, equal to the original audio.
            EXPECT_EQ(contents(saved), audio);
            // A kept download leaves exactly its one file, which is then removed so the next case
            // starts from an empty folder.
            EXPECT_EQ(entries(), QStringList{saved.fileName()});
            QFile::remove(saved.toLocalFile());
        } else {
            // Cut-short, damaged and brotli bodies all fail as networkError and leave nothing
            // behind.
            const DownloadError error = downloadError(e);
            EXPECT_EQ(error.kind(), DownloadError::Kind::networkError);
            EXPECT_EQ(entries(), QStringList());
        }
        // Qt may send again a request whose connection closed early.
        ASSERT_FALSE(server.requests(path).isEmpty());
        // Every request, retries included, asks for identity encoding, yet gzip answers must still
        // be decoded or refused.
        for (const auto &request : server.requests(path))
            EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    }
}

// Only a whole answer to what was asked is an episode: no range is asked
// for, so a 206 holds part of the file unless its range is all of it, a
// web page where audio was expected is a page about the episode, whatever
// its encoding, and an empty body plays nothing.
TEST_F(EpisodeDownloaderTest, KeepsOnlyAWholeAnswerToWhatWasAsked)
{
    const QByteArray audio = body(400000);
    // Builds a 206 whose Content-Range claims range and whose body is the first size bytes of the
    // audio.
    const auto partial = [&audio](QByteArray range, qsizetype size) {
        Reply r = Reply::bytes(audio.left(size), "audio/mpeg").withHeader("Content-Range", range);
        r.status = 206;
        return r;
    };
    const QByteArray page = "<!DOCTYPE html><html><body>This episode has moved.</body></html>";
    const QString pageText = QString::fromLatin1(page);
    // The byte-order mark FF FE followed by the page's UTF-16 code units as they lie in memory.
    const QByteArray utf16LE = QByteArray("\xFF\xFE", 2)
        + QByteArray(reinterpret_cast<const char *>(pageText.utf16()), pageText.size() * 2);
    QByteArray utf16BE;
    // Big-endian UTF-16 with no byte-order mark, starting with a newline so the markup is not the
    // first character.
    for (const QChar c : QStringLiteral("\n") + pageText) {
        utf16BE.append(char(c.unicode() >> 8));
        utf16BE.append(char(c.unicode() & 0xFF));
    }
    Reply empty = Reply::withStatus(204);
    Reply emptyWithoutLength = Reply::bytes({}, "audio/mpeg");
    emptyWithoutLength.closeDelimited = true;
    // This 206 claims the whole file and would be kept, but its connection drops after 1000 bytes,
    // so the cause reported is a lost connection rather than a partial answer.
    Reply wholeRangeCut = partial("bytes 0-399999/400000", 400000);
    wholeRangeCut.cutAfter = 1000;
    // A 206 is kept only when its range runs from byte 0 to the last byte of a known total; the
    // page is refused whether sent after blanks and a UTF-8 byte-order mark, gzipped or in UTF-16,
    // while audio labelled text/html is kept.
    const struct
    {
        const char *name;
        Reply reply;
        const char *cause;  // nullptr: kept whole
    } cases[] = {
        {"200, whole", Reply::bytes(audio, "audio/mpeg"), nullptr},
        {"200 labelled a web page, audio inside", Reply::bytes(audio, "text/html; charset=utf-8"), nullptr},
        {"206 unasked, short of its total", partial("bytes 0-99999/400000", 100000), "the server sent only part of it"},
        {"206 unasked, the whole range", partial("bytes 0-399999/400000", 400000), nullptr},
        {"206 claiming the whole range, sending less", partial("bytes 0-399999/400000", 100000),
         "the server sent only part of it"},
        {"206 of the whole range, cut short", wholeRangeCut, "the connection was lost"},
        {"206 from the second byte", partial("bytes 1-399999/400000", 399999), "the server sent only part of it"},
        {"206 of an unknown total", partial("bytes 0-399999/*", 400000), "the server sent only part of it"},
        {"web page", Reply::html(page), "the server sent a web page instead of the episode"},
        {"web page after blanks and a byte-order mark",
         Reply::bytes("\xEF\xBB\xBF \r\n\t" + page, "application/xhtml+xml"),
         "the server sent a web page instead of the episode"},
        {"gzip web page",
         Reply::bytes(zelto::test::gzipped(page), "text/html").withHeader("Content-Encoding", "gzip"),
         "the server sent a web page instead of the episode"},
        {"UTF-16 web page with a byte-order mark", Reply::bytes(utf16LE, "text/html; charset=utf-16"),
         "the server sent a web page instead of the episode"},
        {"UTF-16 web page without one", Reply::bytes(utf16BE, "text/html"), "the server sent a web page instead of the episode"},
        {"204", empty, "the server answered 204"},
        {"empty 200", Reply::bytes({}, "audio/mpeg"), "the server sent an empty file"},
        {"empty 200 without a length", emptyWithoutLength, "the server sent an empty file"},
        {"gzip of nothing", Reply::bytes(zelto::test::gzipped({}), "audio/mpeg").withHeader("Content-Encoding", "gzip"),
         "the server sent an empty file"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/w%1.mp3").arg(++n);
        server.setReply(path, c.reply);
        const Episode e = episode(QStringLiteral("Episode %1").arg(n), path);
        if (!c.cause) {
            const QUrl saved = download(e);
            EXPECT_EQ(contents(saved), audio);
            QFile::remove(saved.toLocalFile());
        } else {
            const DownloadError error = downloadError(e);
            EXPECT_EQ(error.kind(), DownloadError::Kind::networkError);
            // The message is "Couldn’t download “Episode n”: " followed by the cause and a full
            // stop.
            EXPECT_EQ(error.message(), QStringLiteral("Couldn’t download “Episode %1”: %2.").arg(n).arg(QString::fromUtf8(c.cause)));
        }
        // Kept files were removed above, so every case must leave the folder empty.
        EXPECT_EQ(entries(), QStringList());
        // Qt may send again a request whose connection closed early.
        ASSERT_FALSE(server.requests(path).isEmpty());
        // No request carries a Range header, which is why any 206 here is unasked.
        for (const auto &request : server.requests(path))
            EXPECT_TRUE(request.header("Range").isEmpty());
    }
}

TEST_F(EpisodeDownloaderTest, FailuresLeaveNoFileAndNoTemporary)
{
    // The shorter timeout and window last until options goes out of scope at the end of the test.
    zelto::test::ScopedNetworkOptions options([](PodcastNetwork::Options &o) {
        o.transferTimeout = 300ms;
        o.rateWindow = 400ms;  // at least 409 bytes each window
    });
    const QByteArray data = body(200 * 1024);
    Reply broken = Reply::bytes(data, "audio/mpeg");
    broken.cutAfter = 1000;
    server.setReply(QStringLiteral("/broken.mp3"), broken);
    server.setReply(QStringLiteral("/missing.mp3"), Reply::html("<html>not here</html>", 404));
    server.setReply(QStringLiteral("/error.mp3"), Reply::html("<html>oops</html>", 500));
    server.setReply(QStringLiteral("/stall.mp3"), Reply::stalled());
    Reply stalledMidBody = Reply::bytes(data, "audio/mpeg");
    stalledMidBody.cutAfter = 1000;
    stalledMidBody.holdAfterCut = true;
    server.setReply(QStringLiteral("/stall-body.mp3"), stalledMidBody);
    // The server redirects the http request to a file: URL.
    server.setReply(QStringLiteral("/to-file.mp3"), Reply::redirect(QStringLiteral("file:///etc/passwd")));
    server.setReply(QStringLiteral("/trickle.mp3"), Reply::bytes(body(100), "audio/mpeg").trickled(50ms));

    // A stale temporary of ours from a run that died is replaced, not left.
    QDir().mkpath(folder());
    // The folder is made by hand so a stale temporary can be written before any download runs.
    const Episode staleOwner = episode(QStringLiteral("Broken"), QStringLiteral("/broken.mp3"));
    // temporaryName gives the downloader's own temporary name for staleOwner's id; that episode's
    // failed download must leave it gone, since entries() must then be empty.
    QFile stale(folder() + u'/' + EpisodeDownloader::temporaryName(staleOwner.id));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();

    // Each case pairs a failing server with the QNetworkReply code, HTTP status, 0 when none
    // arrived, and message the error must carry.
    const struct
    {
        const char *name;
        Episode episode;
        QNetworkReply::NetworkError code;
        int status;
        const char *message;  // in the window, beside Retry
    } cases[] = {
        {"aborted mid-body", staleOwner, QNetworkReply::RemoteHostClosedError, 0,
         "Couldn’t download “Broken”: the connection was lost."},
        {"404", episode(QStringLiteral("Missing"), QStringLiteral("/missing.mp3")), QNetworkReply::ProtocolFailure, 404,
         "Couldn’t download “Missing”: the server answered 404."},
        {"500", episode(QStringLiteral("Error"), QStringLiteral("/error.mp3")), QNetworkReply::ProtocolFailure, 500,
         "Couldn’t download “Error”: the server answered 500."},
        {"stall", episode(QStringLiteral("Stall"), QStringLiteral("/stall.mp3")), QNetworkReply::TimeoutError, 0,
         "Couldn’t download “Stall”: the server didn’t answer."},
        {"stall mid-body", episode(QStringLiteral("Stall"), QStringLiteral("/stall-body.mp3")), QNetworkReply::TimeoutError, 0,
         "Couldn’t download “Stall”: the server sent its answer too slowly."},
        {"trickle", episode(QStringLiteral("Trickle"), QStringLiteral("/trickle.mp3")), QNetworkReply::TimeoutError, 0,
         "Couldn’t download “Trickle”: the server sent its answer too slowly."},
        {"redirect to file:", episode(QStringLiteral("File"), QStringLiteral("/to-file.mp3")), QNetworkReply::InsecureRedirectError, 0,
         "Couldn’t download “File”: the server sent it on to an address that isn’t a web address."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // After each failure the folder is empty and the episode no longer counts as downloading.
        const DownloadError error = downloadError(c.episode);
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkError);
        ASSERT_TRUE(error.underlying().has_value());
        EXPECT_EQ(error.underlying()->code, c.code);
        EXPECT_EQ(error.underlying()->httpStatus, c.status);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(entries(), QStringList());
        EXPECT_FALSE(downloader.isDownloading(c.episode.id));
    }

    Episode local = episode(QStringLiteral("Local"), QStringLiteral("/x"));
    // A file: remoteURL fails with ProtocolUnknownError.
    local.remoteURL = QUrl(QStringLiteral("file:///etc/hostname"));
    EXPECT_EQ(downloadError(local).underlying()->code, QNetworkReply::ProtocolUnknownError);

    // A folder that cannot be made is the file system's error.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // blocker is a plain file, so blocker/sub cannot be made as a folder, and the download throws
    // FileError rather than DownloadError.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    server.setReply(QStringLiteral("/ok.mp3"), Reply::bytes("ok", "audio/mpeg"));
    EXPECT_THROW(awaitTask(downloader.download(episode(QStringLiteral("x"), QStringLiteral("/ok.mp3")),
                                               QUrl::fromLocalFile(blocker.fileName() + QStringLiteral("/sub")), {})),
                 FileError);
}

// A server is said by what it did, not by which of the idle timeout and the
// rate window noticed first: silent before its headers it didn't answer;
// stalled mid-body or trickling, it sent its answer too slowly.
TEST_F(EpisodeDownloaderTest, AStallIsSaidOneWayWhicheverTimerFiresFirst)
{
    const QByteArray data = body(200 * 1024);
    Reply stalledMidBody = Reply::bytes(data, "audio/mpeg");
    stalledMidBody.cutAfter = 100;  // less than a window wants
    stalledMidBody.holdAfterCut = true;
    server.setReply(QStringLiteral("/stall.mp3"), Reply::stalled());
    server.setReply(QStringLiteral("/stall-body.mp3"), stalledMidBody);
    server.setReply(QStringLiteral("/trickle.mp3"), Reply::bytes(body(200), "audio/mpeg").trickled(20ms));
    const QString silent = QStringLiteral("the server didn’t answer");
    const QString slow = QStringLiteral("the server sent its answer too slowly");
    // The two entries swap which of the idle timeout and the rate window is shorter, so each cause
    // must come out the same from both.
    const struct
    {
        const char *name;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds window;  // wants 1,024 bytes a second
    } timers[] = {
        {"idle timeout first", 600ms, 1200ms},
        {"rate window first", 1200ms, 600ms},
    };
    for (const auto &t : timers) {
        SCOPED_TRACE(t.name);
        // These options hold for one iteration and are restored when options leaves scope.
        zelto::test::ScopedNetworkOptions options([&t](PodcastNetwork::Options &o) {
            o.transferTimeout = t.idle;
            o.rateWindow = t.window;
            o.minimumBytesPerSecond = 1024;
        });
        const struct
        {
            const char *path;
            QString cause;
        } cases[] = {
            {"/stall.mp3", silent},
            {"/stall-body.mp3", slow},
            {"/trickle.mp3", slow},
        };
        // Each path must give the same cause under both timer orders.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.path);
            const DownloadError error = downloadError(episode(QStringLiteral("Ep"), QString::fromLatin1(c.path)));
            EXPECT_EQ(error.message(), QStringLiteral("Couldn’t download “Ep”: %1.").arg(c.cause));
            EXPECT_EQ(entries(), QStringList());
        }
        // Lets the held mid-body reply finish before the next timer pair runs.
        server.releaseHeld();
    }
}
