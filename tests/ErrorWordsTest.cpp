/*
 * Checks that every error the engine can raise reads as words a person can follow. everyError
 * builds one deferred message() call for each kind of error across HTTP, lookup, podcast, file,
 * store, tag, decode, rip, scan, sync and library-loading errors, varied over network codes, HTTP
 * statuses and errno values. expectWords rejects any message that is empty, shows a type name or a
 * numbered error code, or uses the other platform's generic wording. The later tests pin down
 * exact sentences and require that different causes give different sentences.
 */
#include "ErrorWords.h"
#include "Error.h"
#include "duplicates/FingerprintReader.h"
#include "files/FolderScanner.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "metadata/ArtworkFetcher.h"
#include "metadata/MetadataHTTPClient.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "metadata/MusicBrainzReleaseLookup.h"
#include "platform/AudioDecoder.h"
#include "platform/FileError.h"
#include "platform/MediaLibraries.h"
#include "sync/Transcoder.h"
#include "playlists/PlaylistExporter.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/PodcastSearchClient.h"
#include "podcasts/RSSParser.h"
#include "rip/CDRipper.h"
#include "stores/StoreCodec.h"
#include "stores/StoreFileError.h"
#include "stores/StoreWriter.h"
#include "sync/DeviceWriter.h"
#include "sync/SyncEngine.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cerrno>
#include <functional>
#include <vector>

using namespace zelto;

namespace {

using HTTPError = MetadataHTTPClient::HTTPError;

// What a window may never show: a type name, a numbered code, the other
// platform's generic sentence.
void expectWords(const QString &message)
{
    // The message is attached to every expectation failure below, so a failing case shows its own
    // text.
    SCOPED_TRACE(message.toStdString());
    EXPECT_FALSE(message.trimmed().isEmpty());
    // Matches "zelto." followed by a word character in any case, such as "Zelto.TagWriter". The
    // numbered pattern matches "error" followed by a space and a number, such as "Error 28" or
    // "error -5", but not "error: 28".
    static const QRegularExpression typeName(QStringLiteral(R"(zelto\.\w)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numbered(QStringLiteral(R"(\berror \-?\d)"),
                                             QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(typeName.match(message).hasMatch());
    EXPECT_FALSE(numbered.match(message).hasMatch());
    // The phrase is written with the typographic apostrophe, so only that form is caught here.
    EXPECT_FALSE(message.contains(QStringLiteral("couldn’t be completed")));
    EXPECT_FALSE(message.contains(QStringLiteral("POSIX")));
}

using TagKind = TagWriter::WriteError::Kind;
// The seven tag write kinds. Both the all-errors list and the per-kind sentence test use them.
const TagKind kTagKinds[] = {TagKind::fileNotFound,     TagKind::invalidFile,      TagKind::saveFailed,
                             TagKind::invalidCustomKey, TagKind::numberOutOfRange, TagKind::unsupportedFormat,
                             TagKind::notAPicture};

// 0 and 9999 sit beside the named errno values, so the message code is also exercised with values
// outside the named set.
const std::vector<int> kErrnos = {0, ENOSPC, EDQUOT, EACCES, EPERM, EROFS, ENOENT, EIO, ENOTDIR, EXDEV, ELOOP, 9999};

// NoError is included, so each wrapper also has to give words for a failure that carries no
// network cause.
const std::vector<QNetworkReply::NetworkError> kNetworkCodes = {QNetworkReply::NoError,
                                                                QNetworkReply::ConnectionRefusedError,
                                                                QNetworkReply::RemoteHostClosedError,
                                                                QNetworkReply::HostNotFoundError,
                                                                QNetworkReply::TimeoutError,
                                                                QNetworkReply::SslHandshakeFailedError,
                                                                QNetworkReply::TemporaryNetworkFailureError,
                                                                QNetworkReply::TooManyRedirectsError,
                                                                QNetworkReply::ProtocolUnknownError,
                                                                QNetworkReply::UnknownContentError,
                                                                QNetworkReply::ProtocolFailure,
                                                                QNetworkReply::OperationCanceledError,
                                                                QNetworkReply::UnknownNetworkError};

// Three HTTP-level errors plus one network error per code, 16 in all. Each network error carries a
// Qt-style text along with its code.
std::vector<HTTPError> httpErrors()
{
    std::vector<HTTPError> errors{HTTPError::serverError(503), HTTPError::notFound(), HTTPError::rateLimited()};
    for (const auto code : kNetworkCodes)
        errors.push_back(HTTPError::network({code, QStringLiteral("Error transferring http://x/ - server replied")}));
    return errors;
}

// The third field is the HTTP status. It is 0 for the 13 network-only failures and 404, 410, 500
// or 503 for the four ProtocolFailure entries, 17 in all.
std::vector<TransferFailure> transferFailures()
{
    std::vector<TransferFailure> failures;
    for (const auto code : kNetworkCodes)
        failures.push_back({code, QStringLiteral("Qt's words"), 0});
    for (const int status : {404, 410, 500, 503})
        failures.push_back({QNetworkReply::ProtocolFailure, QStringLiteral("The server answered HTTP."), status});
    return failures;
}

// Every kind of every error the engine throws, with the payloads that change its words.
std::vector<std::function<QString()>> everyError()
{
    std::vector<std::function<QString()>> all;
    // The generic lambda copies each error into a std::function, so message() runs later in the
    // test, after this function has returned. Every error type added here must be copyable and
    // have message().
    const auto add = [&all](auto error) { all.push_back([error] { return error.message(); }); };

    // Each of the 16 HTTP errors is added on its own and also wrapped by four lookup and fetch
    // errors, which makes 80 entries.
    for (const HTTPError &http : httpErrors()) {
        add(http);
        add(MusicBrainzDiscLookup::LookupError::networkError(http));
        add(MusicBrainzReleaseLookup::LookupError::networkError(http));
        add(ArtworkFetcher::FetchError::networkError(http));
        add(Library::AlbumRefetchError::networkError(http));
    }
    using DiscKind = MusicBrainzDiscLookup::LookupErrorKind;
    for (const auto kind : {DiscKind::tocReadFailed, DiscKind::noMatchFound, DiscKind::parseError})
        add(MusicBrainzDiscLookup::LookupError(kind));
    using ReleaseKind = MusicBrainzReleaseLookup::LookupErrorKind;
    for (const auto kind : {ReleaseKind::noMatchFound, ReleaseKind::parseError})
        add(MusicBrainzReleaseLookup::LookupError(kind));
    using FetchKind = ArtworkFetcher::FetchErrorKind;
    for (const auto kind : {FetchKind::noMatchFound, FetchKind::artworkUnavailable})
        add(ArtworkFetcher::FetchError(kind));
    add(Library::AlbumRefetchError(Library::AlbumRefetchErrorKind::noMatchFound));
    add(Library::RootUnavailableError());

    // 17 failures across four podcast error forms give 68 entries. The download form is added both
    // with and without an episode name.
    for (const TransferFailure &failure : transferFailures()) {
        add(EpisodeDownloader::DownloadError::networkError(failure).about(QStringLiteral("Episode 3")));
        add(EpisodeDownloader::DownloadError::networkError(failure));
        add(PodcastSearchClient::SearchError::networkError(failure));
        add(RSSParser::ParseError::networkError(failure));
    }
    add(EpisodeDownloader::DownloadError::alreadyDownloading().about(QStringLiteral("Episode 3")));
    add(EpisodeDownloader::DownloadError::alreadyDownloading());
    add(PodcastSearchClient::SearchError::invalidResponse());
    add(PodcastSearchClient::JSONReadError(QStringLiteral("illegal value")));
    add(RSSParser::ParseError::invalidFeed());
    for (const int status : {403, 404, 410, 500, 503})
        add(RSSParser::ParseError::errorPage(status));
    add(Library::AlreadySubscribedError(QStringLiteral("Some Podcast")));

    const QString path = QStringLiteral("/music/Artist/Album/05 Ashes.ogg");
    // Every errno value is tried with 24 file, store, export, tag, decode, transcode, rip and scan
    // errors, which makes 288 entries.
    for (const int e : kErrnos) {
        using FileKind = FileError::Kind;
        for (const auto kind : {FileKind::createFolderFailed, FileKind::readFailed, FileKind::writeFailed,
                                FileKind::moveFailed, FileKind::removeFailed})
            add(FileError(kind, path, e));
        using StoreKind = StoreFileError::Kind;
        for (const auto kind : {StoreKind::folderNotCreated, StoreKind::writeFailed, StoreKind::readFailed})
            add(StoreFileError(kind, path, QStringLiteral("No space left on device"), e));
        using ExportKind = PlaylistExporter::WriteError::Kind;
        for (const auto kind : {ExportKind::cannotOpen, ExportKind::cannotWrite, ExportKind::cannotCommit})
            add(PlaylistExporter::WriteError(kind, path, QStringLiteral("detail"), e));
        add(TagWriter::WriteError::systemFailure(e));
        using DecodeKind = AudioDecoder::DecodeError::Kind;
        for (const auto kind : {DecodeKind::openFailed, DecodeKind::noAudioStream, DecodeKind::unsupportedFormat,
                                DecodeKind::decodeFailed, DecodeKind::truncated})
            add(AudioDecoder::DecodeError(kind, -e));
        using TranscodeKind = Transcoder::TranscodeError::Kind;
        for (const auto kind : {TranscodeKind::noAudioTrack, TranscodeKind::readFailed, TranscodeKind::writeFailed,
                                TranscodeKind::invalidBitrate})
            add(Transcoder::TranscodeError(kind, -e));
        add(CDRipper::RipError::deviceOpenFailed(e));
        add(CDRipper::RipError::readFailed(e, 4000));
        add(FolderScanner::ScanError(FolderScanner::ScanError::Kind::folderUnreadable, path, e));
    }
    using CodecKind = StoreCodecError::Kind;
    for (const auto kind : {CodecKind::invalidJSON, CodecKind::typeMismatch, CodecKind::keyNotFound,
                            CodecKind::valueNotFound, CodecKind::dataCorrupted, CodecKind::invalidValue})
        add(StoreCodecError(kind, QStringLiteral("at [3].format")));
    using RipKind = CDRipper::RipError::Kind;
    for (const auto kind : {RipKind::noAudioTracks, RipKind::audioReadFailed, RipKind::encoderInitFailed,
                            RipKind::encoderWriteFailed, RipKind::discChanged})
        add(CDRipper::RipError(kind));
    using ScanKind = FolderScanner::ScanError::Kind;
    for (const auto kind : {ScanKind::folderNotFound, ScanKind::notAFolder})
        add(FolderScanner::ScanError(kind, QStringLiteral("/media/music")));
    using OrganizerKind = LibraryOrganizer::OrganizerError::Kind;
    for (const auto kind :
         {OrganizerKind::sourceNotFound, OrganizerKind::destinationExists, OrganizerKind::outsideRoot})
        add(LibraryOrganizer::OrganizerError(kind));
    add(DeviceWriteError(DeviceWriteError::Kind::disconnected));
    add(DeviceWriteError::locked(QStringLiteral("remove"), QStringLiteral("stale2.mp3")));
    add(DeviceWriteError::locked(QStringLiteral("copy"), QStringLiteral("1.flac"), QStringLiteral("01 One.flac")));
    add(DeviceWriteError::locked(QStringLiteral("copy"), QStringLiteral("1.flac"), QStringLiteral("B"), true));
    for (const auto kind : {SyncEngine::SyncError::Kind::alreadySyncing, SyncEngine::SyncError::Kind::profileRefused,
                            SyncEngine::SyncError::Kind::cancelled})
        add(SyncEngine::SyncError(kind));
    for (const auto project :
         {MediaLibraries::LoadError::Project::ffmpeg, MediaLibraries::LoadError::Project::chromaprint}) {
        add(MediaLibraries::LoadError(MediaLibraries::LoadError::Kind::libraryNotLoaded, project,
                                      QStringLiteral("libavcodec.so.59"), {}, QStringLiteral("cannot open")));
        add(MediaLibraries::LoadError(MediaLibraries::LoadError::Kind::functionMissing, project,
                                      QStringLiteral("libavcodec.so.59"), QStringLiteral("avcodec_open2")));
    }
    using FingerprintKind = FingerprintReader::FingerprintError::Kind;
    for (const auto kind : {FingerprintKind::decodingFailed, FingerprintKind::fingerprintFailed})
        add(FingerprintReader::FingerprintError(kind));
    // Each tag kind is added bare and with the file path, because the path changes the sentence.
    for (const auto kind : kTagKinds) {
        add(TagWriter::WriteError(kind));
        add(TagWriter::WriteError(kind).about(path));
    }
    // The last three tag errors carry a field name or a detail sentence, so those payload forms
    // are checked too.
    add(TagWriter::WriteError(TagKind::saveFailed, {},
                              QStringLiteral("the picture is not an image this file can hold")));
    add(TagWriter::WriteError(TagKind::invalidCustomKey, QStringLiteral("MOOD~"), QStringLiteral("Not allowed.")));
    add(TagWriter::WriteError(TagKind::numberOutOfRange, QStringLiteral("year"),
                              QStringLiteral("The year is too large.")));
    return all;
}

} // namespace

// No kind of error, whatever it carries, reaches a window as a type name or
// a numbered code: each says in words what failed.
TEST(ErrorWords, EveryErrorKindIsSaidInWords)
{
    // The list is built once, and each message is produced inside the loop. The traced index
    // identifies which entry failed.
    const auto all = everyError();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        expectWords(all[i]());
    }
    // Also covers the generic fallback and the store writer's failure sentence for each errno,
    // with empty path and detail.
    expectWords(genericErrorMessage());
    for (const int e : kErrnos)
        expectWords(StoreWriter::failureMessage(StoreFileError(StoreFileError::Kind::writeFailed, {}, {}, e)));
}

// A tag or cover write that fails says which of its failures it was, with or
// without the file's name.
TEST(ErrorWords, eachKindOfTagWriteFailureHasASentenceOfItsOwn)
{
    // Checks an empty path and a real one. Within each path, all seven kinds must give seven
    // different sentences, and the list starts empty for each path.
    for (const QString &path : {QString(), QStringLiteral("/music/Artist/Album/05 Ashes.opus")}) {
        QStringList sentences;
        for (const auto kind : kTagKinds) {
            const QString sentence = TagWriter::WriteError(kind).about(path).message();
            SCOPED_TRACE(sentence.toStdString());
            expectWords(sentence);
            EXPECT_FALSE(sentences.contains(sentence));
            sentences.append(sentence);
        }
    }
    // Only the file's name appears in the sentence, never its folders.
    EXPECT_EQ(TagWriter::WriteError(TagKind::unsupportedFormat).about(QStringLiteral("/music/x.opus")).message(),
              QStringLiteral("“x.opus” can’t be tagged: only FLAC, MP3, M4A, AAC, Ogg and WAV files can."));
}

// Each cause of a failed transfer has a sentence of its own, wherever it is
// said: a feed, a download, MusicBrainz.
TEST(ErrorWords, EachNetworkCauseHasItsOwnSentence)
{
    using Code = QNetworkReply::NetworkError;
    // Fourteen causes. A status of 0 means no HTTP status. The last case reuses ProtocolFailure
    // with status 500 to show that the status changes the sentence.
    const struct
    {
        Code code;
        int status;
        const char *feed;
    } cases[] = {
        {Code::HostNotFoundError, 0, "The server couldn’t be found; check the address and your internet connection."},
        {Code::ConnectionRefusedError, 0, "The server refused the connection."},
        {Code::TimeoutError, 0, "The server didn’t answer."},
        {Code::RemoteHostClosedError, 0, "The connection was lost."},
        {Code::SslHandshakeFailedError, 0, "A secure connection to the server couldn’t be made."},
        {Code::TemporaryNetworkFailureError, 0, "The computer isn’t connected to the internet."},
        {Code::ProxyConnectionRefusedError, 0, "The proxy server couldn’t be used."},
        {Code::TooManyRedirectsError, 0, "The server sent it on through too many addresses."},
        {Code::InsecureRedirectError, 0, "The server sent it on to an address that isn’t a web address."},
        {Code::ProtocolUnknownError, 0, "The address isn’t a web address."},
        {Code::UnknownContentError, 0, "The server’s answer is too large."},
        {Code::ProtocolFailure, 0, "The server’s answer arrived damaged."},
        {Code::UnknownServerError, 0, "The server’s answer couldn’t be read."},
        {Code::ProtocolFailure, 500, "The server had a problem (500)."},
    };
    QStringList feeds, downloads, lookups;
    for (const auto &c : cases) {
        const TransferFailure failure{c.code, QStringLiteral("Qt's words"), c.status};
        const QString feed = RSSParser::ParseError::networkError(failure).message();
        const QString download = EpisodeDownloader::DownloadError::networkError(failure).about(QStringLiteral("E")).message();
        // A nonzero status becomes a server error for the lookup. Otherwise the code becomes a
        // network error with empty text.
        const HTTPError http = c.status ? HTTPError::serverError(c.status) : HTTPError::network({c.code, {}});
        const QString lookup = MusicBrainzReleaseLookup::LookupError::networkError(http).message();
        SCOPED_TRACE((feed + u'|' + download + u'|' + lookup).toStdString());
        EXPECT_EQ(feed, QString::fromUtf8(c.feed));
        // Each of the three sentences must be new within its own list and contain no straight
        // apostrophe. The "Qt's words" payload has one, so a message that echoed the payload would
        // fail here.
        for (auto [said, list] : {std::pair{feed, &feeds}, {download, &downloads}, {lookup, &lookups}}) {
            EXPECT_FALSE(list->contains(said));
            EXPECT_FALSE(said.contains(u'\''));
            list->append(said);
        }
    }
    // Each list gets one entry per case in order. first() is therefore the host-not-found case,
    // last() is the 500 case, and index 10 is UnknownContentError.
    EXPECT_EQ(lookups.first(),
              QStringLiteral("Couldn’t reach MusicBrainz: the server couldn’t be found; check the address and your "
                             "internet connection."));
    EXPECT_EQ(lookups.last(), QStringLiteral("MusicBrainz had a problem (HTTP 500)."));
    EXPECT_EQ(lookups[10], QStringLiteral("The request to MusicBrainz failed: the server’s answer is too large."));
}

// The causes a person can act on are named, in the same words everywhere.
TEST(ErrorWords, NamesTheCausesAPersonCanActOn)
{
    const QString ashes = QStringLiteral("/music/Artist/Album/05 Ashes.ogg");
    // Each message is computed when the array is initialised and compared with its exact expected
    // text afterwards.
    const struct
    {
        QString message;
        const char *expected;
    } cases[] = {
        {EpisodeDownloader::DownloadError::networkError({QNetworkReply::ProtocolFailure, {}, 500})
             .about(QStringLiteral("Episode 3"))
             .message(),
         "Couldn’t download “Episode 3”: the server answered 500."},
        {EpisodeDownloader::DownloadError::networkError({QNetworkReply::TimeoutError, {}, 0})
             .about(QStringLiteral("Episode 3"))
             .message(),
         "Couldn’t download “Episode 3”: the server didn’t answer."},
        {TagWriter::WriteError(TagWriter::WriteError::Kind::fileNotFound).about(ashes).message(),
         "“05 Ashes.ogg” is no longer in the library folder."},
        {TagWriter::WriteError::systemFailure(ENOSPC).message(), "The disk is full. The tags couldn’t be saved."},
        {TagWriter::WriteError::systemFailure(EROFS).message(), "The tags couldn’t be saved: the disk is read-only."},
        {PlaylistExporter::WriteError(PlaylistExporter::WriteError::Kind::cannotWrite, QStringLiteral("/x/Mix.m3u8"),
                                      QStringLiteral("No space left on device"), ENOSPC)
             .message(),
         "The disk is full. The file “Mix.m3u8” couldn’t be saved."},
        {FileError(FileError::Kind::moveFailed, ashes, EACCES).message(),
         "“05 Ashes.ogg” couldn’t be moved: you don’t have permission."},
        {FileError(FileError::Kind::removeFailed, ashes, EXDEV).message(), "“05 Ashes.ogg” couldn’t be removed."},
        {Transcoder::TranscodeError(Transcoder::TranscodeError::Kind::writeFailed, -ENOSPC).message(),
         "The disk is full. The converted file couldn’t be written."},
        {HTTPError::network({QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")}).message(),
         "The server refused the connection."},
        {StoreWriter::failureMessage(StoreFileError(StoreFileError::Kind::writeFailed, {}, {}, ENOSPC)),
         "Your changes couldn’t be saved: the disk is full."},
        {StoreWriter::failureMessage(StoreCodecError(StoreCodecError::Kind::invalidValue, {})),
         "Your changes couldn’t be saved."},
    };
    // The expected texts contain typographic quotes and apostrophes, so they are decoded as UTF-8
    // before comparing.
    for (const auto &c : cases)
        EXPECT_EQ(c.message, QString::fromUtf8(c.expected));
}
