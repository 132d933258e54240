#pragma once

#include "records/RunControl.h"

#include "Error.h"
#include "records/Track.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelto::FolderScanner {

// A folder to scan that is not there to be scanned. Reported instead of an
// empty result so that a library on a drive that is not mounted never looks
// as if all its files were gone.
class ScanError : public Error
{
public:
    enum class Kind {
        folderNotFound,    // nothing at the path
        notAFolder,        // something other than a folder at the path
        folderUnreadable,  // the folder cannot be listed
    };

    ScanError(Kind kind, QString path, int errnoValue = 0)
        : m_kind(kind), m_path(std::move(path)), m_errno(errnoValue)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] int errnoValue() const { return m_errno; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_path;
    int m_errno;
};

// What a scan passed over, beside the tracks it found.
struct ScanReport
{
    // Sub-folders that exist but could not be listed: whatever the library
    // holds below them was not looked at.
    QStringList unreadableFolders;
    // Audio files and folders whose names are not valid UTF-8, which a track
    // cannot refer to; their folders are logged.
    qsizetype undecodableNames = 0;
    // Audio files whose tags or stream could not be read, in walk order:
    // no track was made for them.
    QStringList unreadableFiles;
    // The folder itself held no entry at all, hidden ones included (an
    // unmounted drive's mount point looks like this).
    bool rootEmpty = false;

    bool operator==(const ScanReport &) const = default;
};

// The audio files below `folder`, depth first, siblings in byte order of
// their names. Hidden names (leading ".") are neither listed nor entered,
// symbolic links are not followed, unreadable sub-folders are passed over
// (and listed in `report`). Stale working copies of ours in each folder
// listed are removed on the way. Throws ScanError for the folder itself and
// FileError when an entry's type cannot be read.
[[nodiscard]] QStringList audioFilePaths(const QString &folder, ScanReport *report = nullptr);

// The new track a file becomes (date added now), or none when the tag reader
// cannot read it. Its id is the one this library once gave the file (its
// "ZELTO_TRACK_ID" tag), else a new one: a caller whose library holds that
// id already gives it a new one. An empty title becomes the file's name
// without its extension. With `libraryID`, the id the file carries (or none)
// is put there too.
[[nodiscard]] std::optional<Track> trackForFile(const QUrl &file, std::optional<QUuid> *libraryID = nullptr);

// How a scan hands out ids: distinct ones, or the id each file carries even
// when another file carries it too (a caller that knows where each id's
// file was decides which of them is the copy).
enum class Ids { distinct, asCarried };

// audioFilePaths() turned into tracks, tags read on up to `readerThreads`
// threads (the calling thread included). Ids and dates are handed out in
// walk order afterwards, so every thread count gives the same result: the id
// a file carries, unless (with Ids::distinct) an earlier file of the walk
// carries it too. With a control, files found count as its total and files
// read as done; once it is cancelled no more files are read and what was
// read is returned.
[[nodiscard]] QList<Track> scan(const QUrl &folder, int readerThreads, ScanReport *report = nullptr,
                                RunControl *control = nullptr, Ids ids = Ids::distinct);

// One reader per core.
[[nodiscard]] int defaultReaderThreads();

} // namespace zelto::FolderScanner
