#include "tags/TagWriter.h"

#include "ErrorWords.h"
#include "TextOrder.h"
#include "platform/PathLock.h"
#include "platform/StaleTemporaries.h"
#include "tags/CheckedTagStream.h"
#include "tags/CoverPicture.h"
#include "tags/Id3v2FrameWalk.h"
#include "tags/Id3v2Splice.h"
#include "tags/Mp4ItemKeeping.h"
#include "tags/TagFieldWriter.h"
#include "tags/TagLibSupport.h"
#include "tags/TagPictures.h"
#include "tags/TagProof.h"
#include "tags/TagReader.h"
#include "tags/TagSaving.h"
#include "tags/TagWriterTesting.h"
#include "tags/VorbisCommentKeeping.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/tag.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace zelto::TagWriter {

std::function<void()> testing::beforeWritingInPlace;
std::function<void()> testing::beforeReplacing;
std::function<void()> testing::beforeRenaming;
bool testing::withoutSwappingNames = false;

namespace {

using Kind = WriteError::Kind;

// What a failed system call did, in the system's words ("No space left on device").
WriteError failure(int error)
{
    return WriteError::systemFailure(error != 0 ? error : EIO);
}

bool copyContents(int from, int to, int &error)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(to, buffer.constData() + done, size_t(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += n;
        }
    }
}

// Gives `to` every extended attribute of `from` (ACLs are among them). Returns
// 0 or the errno of an attribute that could not be kept; security labels are
// the system's to give and are skipped when refused.
int copyExtendedAttributes(const QByteArray &from, int to)
{
    QByteArray names;
    for (;;) {
        const ssize_t size = ::listxattr(from.constData(), nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? 0 : errno;
        if (size == 0)
            return 0;
        names.resize(size);
        const ssize_t got = ::listxattr(from.constData(), names.data(), size_t(size));
        if (got >= 0) {
            names.resize(got);
            break;
        }
        if (errno != ERANGE)
            return errno;
    }
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value;
        for (;;) {
            const ssize_t size = ::getxattr(from.constData(), name.constData(), nullptr, 0);
            if (size < 0)
                return errno;
            value.resize(size);
            const ssize_t got = ::getxattr(from.constData(), name.constData(), value.data(), size_t(size));
            if (got >= 0) {
                value.resize(got);
                break;
            }
            if (errno != ERANGE)
                return errno;
        }
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0
            && !name.startsWith("security.")) {
            return errno;
        }
    }
    return 0;
}

// Whether a file is still the one that was read: same inode, size, and
// times of change to the nanosecond.
bool sameFileState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The same file, written by no one since: a rename changes only its time of change.
bool sameContent(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Another program wrote the file just as the rewritten copy replaced it, and
// its version could not be put back; `kept` names where it is, if anywhere.
WriteError changedAfterSaving(const QString &kept)
{
    if (kept.isEmpty()) {
        return WriteError(Kind::saveFailed, {},
                          QStringLiteral("another program changed the file just as its tags were saved, and that "
                                         "program’s change may be lost"));
    }
    return WriteError(Kind::saveFailed, {},
                      QStringLiteral("another program changed the file just as its tags were saved; that "
                                     "program’s version is kept as “%1”")
                          .arg(kept));
}

WriteError changedWhileSaving()
{
    return WriteError(Kind::saveFailed, {},
                      QStringLiteral("another program changed the file while its tags were being saved; it was left "
                                     "as that program wrote it"));
}

// A copy of the target under a hidden name in the same folder. TagLib
// rewrites files in place, and an interrupted rewrite destroys the audio; the
// copy is edited instead and renamed over the target only once it is proved.
class HiddenCopy
{
public:
    explicit HiddenCopy(const QString &target)
        : m_target(target)
    {
        const int source = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            throw failure(errno);
        const QFileInfo info(target);
        const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        int error = 0;
        for (int attempt = 0; attempt < 8 && m_path.isEmpty(); ++attempt) {
            // The extension stays, since TagLib picks the file type by it.
            const QString candidate = info.absolutePath() + QStringLiteral("/.zelto-tags-")
                + QString::number(QRandomGenerator::global()->generate(), 16) + suffix;
            const QByteArray encoded = QFile::encodeName(candidate);
            // Written under its hidden name from the first byte, never over an
            // existing file, readable only by us until commit.
            const int copy = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (copy < 0) {
                error = errno;
                if (error == EEXIST)
                    continue;
                break;
            }
            const bool copied = copyContents(source, copy, error);
            if (::close(copy) != 0 && copied)
                error = errno;
            if (!copied || error != 0) {
                ::unlink(encoded.constData());
                break;
            }
            m_path = candidate;
        }
        ::close(source);
        if (m_path.isEmpty())
            throw failure(error);
    }

    ~HiddenCopy()
    {
        if (!m_committed)
            ::unlink(QFile::encodeName(m_path).constData());
    }

    HiddenCopy(const HiddenCopy &) = delete;
    HiddenCopy &operator=(const HiddenCopy &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }

    // Gives the copy what the target had (owner and group where allowed, mode,
    // extended attributes and ACLs), flushes it, and renames it over the target.
    void commit(const struct stat &original)
    {
        const QByteArray copy = QFile::encodeName(m_path);
        const QByteArray target = QFile::encodeName(m_target);
        const int fd = ::open(copy.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw failure(errno);
        // The owner too where allowed (root tagging someone's files), else
        // the group; failing both, the copy keeps ours. Before the mode, since
        // a change of owner clears the set-id bits.
        if (::fchown(fd, original.st_uid, original.st_gid) != 0
            && ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) {
        }
        int error = ::fchmod(fd, original.st_mode & 07777) == 0 ? 0 : errno;
        // After the mode: an access ACL carries the mode bits with it.
        if (error == 0)
            error = copyExtendedAttributes(target, fd);
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        ::close(fd);
        if (error != 0)
            throw failure(error);
        if (testing::beforeReplacing)
            testing::beforeReplacing();
        // Another program may have written the file since it was read: the
        // copy would undo that write.
        struct stat now {};
        if (::stat(target.constData(), &now) != 0 || !sameFileState(now, original))
            throw changedWhileSaving();
        if (testing::beforeRenaming)
            testing::beforeRenaming();
        // It may write between that look and the rename too: the names are
        // swapped, and the file that was replaced is looked at once more; when
        // it is not the one that was read, it gets its name back.
        if (testing::withoutSwappingNames) {
            renameOver(original);
        } else if (::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            struct stat replaced {};
            if (::lstat(copy.constData(), &replaced) != 0 || !sameContent(replaced, original)) {
                if (::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0) {
                    m_committed = true;  // our name now holds the other program's version
                    throw changedAfterSaving(m_path);
                }
                throw changedWhileSaving();
            }
            ::unlink(copy.constData());
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            renameOver(original);
        } else {
            throw failure(errno);
        }
        m_committed = true;
        const int folder = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

    // Where names cannot be swapped: renames the copy over the target and
    // looks at the replaced file through a descriptor held across the
    // rename; when another program wrote it meanwhile, its bytes are put
    // back under the name.
    void renameOver(const struct stat &original)
    {
        const QByteArray copy = QFile::encodeName(m_path);
        const QByteArray target = QFile::encodeName(m_target);
        const int held = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
        struct stat now {};
        if (held < 0 || ::fstat(held, &now) != 0 || !sameFileState(now, original)) {
            if (held >= 0)
                ::close(held);
            throw changedWhileSaving();
        }
        if (::rename(copy.constData(), target.constData()) != 0) {
            const int error = errno;
            ::close(held);
            throw failure(error);
        }
        m_committed = true;
        struct stat replaced {};
        const bool kept = ::fstat(held, &replaced) == 0 && sameContent(replaced, original);
        if (kept) {
            ::close(held);
            return;
        }
        // The other program's bytes, back under the name by a copy of our own.
        const QByteArray back = copy + ".back";
        const int out = ::open(back.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int error = 0;
        const bool copied = out >= 0 && ::lseek(held, 0, SEEK_SET) == 0 && copyContents(held, out, error)
            && ::fchmod(out, original.st_mode & 07777) == 0 && ::fsync(out) == 0;
        if (out >= 0)
            ::close(out);
        ::close(held);
        if (copied && ::rename(back.constData(), target.constData()) == 0)
            throw changedWhileSaving();
        ::unlink(back.constData());
        throw changedAfterSaving({});
    }

    // Keeps the copy for good under a visible name (never over another
    // file); returns that name, or an empty string when the copy stays
    // under its hidden one.
    QString keepAs(const QString &wanted)
    {
        m_committed = true;
        const QByteArray from = QFile::encodeName(m_path);
        for (int n = 1; n < 100; ++n) {
            const QString name = n == 1 ? wanted : wanted + QLatin1Char('-') + QString::number(n);
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(name).constData(),
                            RENAME_NOREPLACE) == 0) {
                return name;
            }
            if (errno != EEXIST)
                break;
        }
        return {};
    }

private:
    QString m_target;
    QString m_path;
    bool m_committed = false;
};

using Check = std::function<bool(TagLib::FileRef &)>;

// Writes `count` bytes of `from`, starting at `offset`, at the same offset of
// `to`. Returns 0 or an errno.
int copyRange(int from, int to, off_t offset, off_t count)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (count > 0) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(std::min<off_t>(count, buffer.size())), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::pwrite(to, buffer.constData() + done, size_t(got - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : ENOSPC;
            done += n;
        }
        offset += got;
        count -= got;
    }
    return 0;
}

// Whether the two files hold the same bytes.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    QFile first(QFile::decodeName(a));
    QFile second(QFile::decodeName(b));
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        const QByteArray chunk = first.read(1 << 20);
        if (chunk.isEmpty() || chunk != second.read(chunk.size()))
            return false;
    }
    return true;
}

// Gives a file with several names (hard links) the proved copy's bytes in its
// own inode, so every name sees the new tags. The bytes past the original's
// end go first: they are the ones that need new space, and while only they
// are written a failure can still cut the original back to what it was. The
// copy is removed once the original reads back as it; on a failure it is
// kept beside the file under a visible name, and the error says where.
void writeInPlace(HiddenCopy &copy, const QString &target, const struct stat &original, const Check &holds)
{
    const QByteArray targetPath = QFile::encodeName(target);
    const QByteArray copyPath = QFile::encodeName(copy.path());
    if (testing::beforeWritingInPlace)
        testing::beforeWritingInPlace();
    int error = 0;
    bool originalChanged = false;
    const int in = ::open(copyPath.constData(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(targetPath.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat now {};
    struct stat rewritten {};
    if (in < 0 || out < 0 || ::fstat(out, &now) != 0 || ::fstat(in, &rewritten) != 0) {
        error = errno;
    } else if (!sameFileState(now, original)) {
        error = EBUSY;  // replaced or changed since it was read
    } else {
        const off_t oldSize = original.st_size;
        const off_t newSize = rewritten.st_size;
        if (newSize > oldSize) {
            error = copyRange(in, out, oldSize, newSize - oldSize);
            if (error == 0)
                error = ::fdatasync(out) == 0 ? 0 : errno;
            if (error != 0 && ::ftruncate(out, oldSize) != 0)
                originalChanged = true;
        }
        if (error == 0) {
            originalChanged = true;
            error = copyRange(in, out, 0, std::min(oldSize, newSize));
        }
        if (error == 0 && newSize < oldSize && ::ftruncate(out, newSize) != 0)
            error = errno;
        if (error == 0 && ::fsync(out) != 0)
            error = errno;
    }
    if (out >= 0 && ::close(out) != 0 && error == 0)
        error = errno;
    if (in >= 0)
        ::close(in);

    bool proved = false;
    if (error == 0) {
        CheckedTagStream stream(target, false);
        TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
        proved = stream.failed() == 0 && taglib::isUsable(file) && holds(file) && sameBytes(targetPath, copyPath);
    }
    if (proved)
        return;  // the copy goes with `copy`

    const QString kept = copy.keepAs(target + QStringLiteral(".tagged"));
    const QString cause = error != 0 ? qt_error_string(error) : QStringLiteral("it did not read back as written");
    const QString state = originalChanged ? QStringLiteral("the file may be damaged")
                                          : QStringLiteral("the file is unchanged");
    throw WriteError(Kind::saveFailed, {},
                     QStringLiteral("the file has %1 names (hard links) and could not be rewritten in place (%2); "
                                    "%3, and the rewritten copy is kept as “%4”")
                         .arg(original.st_nlink)
                         .arg(cause, state, kept.isEmpty() ? copy.path() : kept));
}

// The real file behind the URL (symbolic links are followed, so the link stays
// a link), or fileNotFound; unsupportedFormat before anything is looked at.
QString existingTarget(const QUrl &url)
{
    if (!audioFormatFromURL(url))
        throw WriteError(Kind::unsupportedFormat).about(url.isLocalFile() ? url.toLocalFile() : QString());
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw WriteError(Kind::fileNotFound).about(path);
    return info.canonicalFilePath();
}

// What must not change when only tags are rewritten.
struct Audio
{
    int lengthInMilliseconds = 0;
    int sampleRate = 0;
    int channels = 0;
    QByteArray flacSignature;
    unsigned long long flacSampleFrames = 0;

    bool operator==(const Audio &) const = default;
};

Audio audioOf(const TagLib::FileRef &file)
{
    Audio audio;
    if (const TagLib::AudioProperties *properties = file.audioProperties()) {
        audio.lengthInMilliseconds = properties->lengthInMilliseconds();
        audio.sampleRate = properties->sampleRate();
        audio.channels = properties->channels();
    }
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file.file())) {
        if (const auto *properties = flac->audioProperties()) {
            const TagLib::ByteVector signature = properties->signature();
            audio.flacSignature = QByteArray(signature.data(), qsizetype(signature.size()));
            audio.flacSampleFrames = properties->sampleFrames();
        }
    }
    return audio;
}

// Applies the change to a file open in TagLib (in memory); false when the
// file already holds it, so nothing needs writing.
using Edit = std::function<bool(TagLib::FileRef &)>;
// Whether a file (the rewritten copy, read afresh) holds the change.

void rewrite(const QString &target, const Edit &edit, const Check &holds)
{
    // Two TagLib saves of one file at once corrupt it, and a move during the
    // write would be undone by the final rename: both wait for this lock.
    const PathLock lock(target);
    struct stat original {};
    const QByteArray encoded = QFile::encodeName(target);
    if (::stat(encoded.constData(), &original) != 0)
        throw WriteError(Kind::fileNotFound).about(target);
    if (!S_ISREG(original.st_mode))
        throw WriteError(Kind::invalidFile).about(target);

    Audio before;
    // The tags as TagLib read them, and the items the edit changed.
    taglib::TagView shown;
    QSet<QString> changed;
    {
        CheckedTagStream stream(target, false);
        if (stream.failed() != 0)
            throw failure(stream.failed());
        // Read as the copy will be laid out.
        if (const auto head = taglib::readableHead(&stream))
            stream.setHead(*head);
        const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
        if (!taglib::isUsable(file))
            throw WriteError(Kind::invalidFile).about(target);
        // Compared with what the reader shows, so a write that changes nothing is none.
        taglib::readFramesPastExtendedHeader(file.file());
        TagLib::FileRef editable = file;
        shown = taglib::tagView(file.file());
        if (!edit(editable))
            return;
        changed = taglib::changedKeys(shown, taglib::tagView(file.file())) + taglib::rebuiltOnSave(file.file());
        if (!taglib::id3v2ReadWhole(file.file())) {
            throw WriteError(Kind::saveFailed, {},
                             QStringLiteral("its ID3v2 tag has an extended header in an older form, which Zelto reads "
                                            "but can’t rewrite without losing the tag"));
        }
        // A save writes only what TagLib read: the rest would be gone.
        if (const auto damage = taglib::damagedTag(file.file(), &stream))
            throw WriteError(Kind::saveFailed, {}, *damage);
        before = audioOf(file);
    }
    // TagLib could not have saved a file it may not write in place either.
    if (::access(encoded.constData(), W_OK) != 0)
        throw failure(errno);
    StaleTemporaries::removeStale(QFileInfo(target).absolutePath());
    // A proof fails too when another program wrote the file meanwhile: that is what it says then.
    const auto refuse = [&](const QString &reason) {
        struct stat now {};
        if (::stat(encoded.constData(), &now) != 0 || !sameFileState(now, original))
            throw changedWhileSaving();
        throw WriteError(Kind::saveFailed, {}, reason);
    };
    HiddenCopy copy(target);
    {
        CheckedTagStream stream(copy.path(), true);
        if (stream.failed() != 0)
            throw failure(stream.failed());
        if (const auto head = taglib::readableHead(&stream)) {
            stream.writeBlock(taglib::toByteVector(*head));
            stream.seek(0);
        }
        {
            TagLib::FileRef file(&stream, false);
            if (!taglib::isUsable(file))
                throw WriteError(Kind::invalidFile).about(target);
            const taglib::TagKinds kinds = taglib::tagKinds(file.file());
            // What the edit touches is written anew; the rest is kept as stored.
            const taglib::Id3v2Snapshot frames = taglib::id3v2Snapshot(file.file());
            const taglib::CommentSnapshot comments = taglib::commentSnapshot(file.file());
            const taglib::Mp4Snapshot items = taglib::mp4Snapshot(file.file());
            const taglib::TagView before = taglib::tagView(file.file());
            const QList<QByteArray> picturesBefore = taglib::allPictures(file.file());
            edit(file);
            // A picture changed in its type or description alone counts too.
            const QSet<QString> changedHere = taglib::changedKeys(before, taglib::tagView(file.file()));
            const bool pictures = taglib::allPictures(file.file()) != picturesBefore
                || std::any_of(changedHere.cbegin(), changedHere.cend(), [](const QString &key) {
                       return key.startsWith(QStringLiteral("PICTURE:")) || key.startsWith(QStringLiteral("ID3v2:APIC"))
                           || key.startsWith(QStringLiteral("APE:COVER ART"), Qt::CaseInsensitive)
                           || key == QStringLiteral("MP4:covr");
                   });
            const taglib::Touched touched{taglib::touchedFrames(file.file(), frames),
                                          taglib::touchedComments(file.file(), comments),
                                          taglib::touchedMp4Items(file.file(), items), pictures};
            // A FLAC metadata block holds at most 16 MiB, and TagLib does not refuse more.
            if (taglib::commentBlockSize(file.file()) > 0xFFFFFF) {
                throw WriteError(Kind::saveFailed, {},
                                 QStringLiteral("its tags would take more than the 16 MiB a FLAC file can hold in "
                                                "its comments"));
            }
            const bool saved = taglib::save(file.file(), &stream, kinds, &touched);
            if (stream.failed() != 0)
                throw failure(stream.failed());
            if (!saved)
                throw WriteError(Kind::saveFailed);
        }
        if (!stream.sync())
            throw failure(stream.failed());
    }
    // Prove the copy before it replaces anything: it opens, its audio is the
    // original's, and it already holds everything that was to be written.
    {
        CheckedTagStream stream(copy.path(), false);
        TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
        if (stream.failed() != 0)
            throw failure(stream.failed());
        if (!taglib::isUsable(file) || audioOf(file) != before || !holds(file))
            refuse(QStringLiteral("the rewritten file did not read back as written"));
        // Read by TagLib item by item, not by the walk that planned the save.
        const QString lost = taglib::keptItems(shown, taglib::tagView(file.file()), changed);
        if (!lost.isEmpty())
            refuse(lost);
    }
    const auto audio = taglib::audioDigest(target);
    if (audio && audio != taglib::audioDigest(copy.path()))
        refuse(QStringLiteral("saving would have changed the audio after the tags, so the file was left as it was"));
    // A renamed copy would leave the file's other names with the old tags.
    if (original.st_nlink > 1)
        writeInPlace(copy, target, original, [&](TagLib::FileRef &file) { return audioOf(file) == before && holds(file); });
    else
        copy.commit(original);
}

// Writes only the fields whose value differs from what the reader reads in
// the file now, each into its own frame, comment or item; everything else
// stays exactly as it is. Returns whether anything changed.
bool applyTrack(TagLib::FileRef &file, const Track &track)
{
    const TrackMetadata now = TagReader::tags(file);
    const taglib::Properties properties(file.file());
    taglib::FieldWriter fields(file.file());
    bool changed = false;
    const auto text = [&](taglib::TextField field, const QString &want, const QString &have) {
        if (want != have) {
            fields.setText(field, want);
            changed = true;
        }
    };
    text(taglib::TextField::title, track.title, now.title);
    text(taglib::TextField::artist, track.artist, now.artist);
    text(taglib::TextField::album, track.album, now.album);
    text(taglib::TextField::genre, track.genre, now.genre);
    // Numbers are checked against the format before anything is opened. A
    // year or track of 0 is none, as it reads back.
    const auto number = [](const std::optional<qint64> &value) { return static_cast<unsigned int>(value.value_or(0)); };
    if (number(track.year) != number(now.year)) {
        fields.setYear(number(track.year));
        changed = true;
    }
    if (number(track.trackNumber) != number(now.trackNumber)) {
        fields.setTrack(number(track.trackNumber));
        changed = true;
    }

    const auto write = [&](const QString &name, const std::optional<QString> &want) {
        fields.setProperty(name, want);
        changed = true;
    };
    // An unchanged value keeps its frame as it is, description spelling
    // included ("MUSICBRAINZ ALBUM ID" as some taggers write it); a changed
    // one is written under the spelling Picard gives.
    const auto writeIfDifferent = [&](const QString &name, const std::optional<QString> &want) {
        if (want != properties.first(name))
            write(name, want);
    };

    // A file without album artist reads the artist as album artist: writing
    // that back would split compilations in other players.
    // Several values read as one joined text: compared so, an unchanged
    // album artist keeps them apart in the file.
    const auto albumArtist = properties.joined(QStringLiteral("ALBUMARTIST"));
    if (track.albumArtist.isEmpty()) {
        if (albumArtist) {
            fields.setText(taglib::TextField::albumArtist, QString());
            changed = true;
        }
    } else if (albumArtist ? *albumArtist != track.albumArtist : track.albumArtist != track.artist) {
        fields.setText(taglib::TextField::albumArtist, track.albumArtist);
        changed = true;
    }
    // Compared as numbers, so an unchanged "1/2" stays "1/2".
    if (track.discNumber != now.discNumber) {
        fields.setDisc(track.discNumber);
        changed = true;
    }

    const QString idText = track.id.toString(QUuid::WithoutBraces).toUpper();
    writeIfDifferent(QStringLiteral("ZELTO_TRACK_ID"), idText);
    if (track.externalID && *track.externalID != idText)
        writeIfDifferent(QStringLiteral("MUSICBRAINZ_TRACKID"), *track.externalID);
    if (track.releaseMBID)
        writeIfDifferent(QStringLiteral("MUSICBRAINZ_ALBUMID"), *track.releaseMBID);
    if (track.releaseGroupMBID)
        writeIfDifferent(QStringLiteral("MUSICBRAINZ_RELEASEGROUPID"), *track.releaseGroupMBID);
    // Compared as read (rounded), so an unchanged "120.5" stays.
    if (track.bpm != now.bpm)
        write(QStringLiteral("BPM"), track.bpm ? std::optional(QString::number(*track.bpm)) : std::nullopt);

    const QString customPrefix = QStringLiteral("ZELTO_CUSTOM_");
    const QString oldKeys = properties.first(QStringLiteral("ZELTO_CUSTOM_KEYS")).value_or(QString());
    for (const QString &key : oldKeys.split(u',', Qt::SkipEmptyParts)) {
        if (!track.customTags.contains(key) && properties.first(customPrefix + key))
            write(customPrefix + key, std::nullopt);
    }
    // An empty value reads as no tag, so it is not written either.
    for (auto it = track.customTags.cbegin(); it != track.customTags.cend(); ++it) {
        if (properties.first(customPrefix + it.key()).value_or(QString()) != it.value())
            write(customPrefix + it.key(), it.value());
    }

    QStringList keys = track.customTags.keys();
    std::sort(keys.begin(), keys.end(), CodePointLess());
    writeIfDifferent(QStringLiteral("ZELTO_CUSTOM_KEYS"), keys.isEmpty() ? std::nullopt : std::optional(keys.join(u',')));
    return changed;
}

// A new front cover, already as files hold it, and the proof that a file
// (the rewritten copy, read afresh) holds it: shown, with every other picture
// still there.
class CoverChange
{
public:
    explicit CoverChange(CoverPicture::Picture picture)
        : m_picture(std::move(picture))
    {
    }

    // Whether the file's tags changed: a file that holds the picture as its
    // front cover already needs nothing written.
    bool apply(TagLib::FileRef &file)
    {
        const taglib::TagView before = taglib::tagView(file.file());
        const auto bytes = taglib::replaceFrontCover(file.file(), m_picture.data, m_picture.mimeType);
        if (!bytes)
            throw WriteError(Kind::saveFailed, {}, QStringLiteral("the picture is not an image this file can hold"));
        m_stored = *bytes;
        m_pictures = taglib::allPictures(file.file());
        return !taglib::changedKeys(before, taglib::tagView(file.file())).isEmpty();
    }

    [[nodiscard]] bool heldBy(TagLib::FileRef &file) const
    {
        return taglib::shownPicture(file.file()) == m_stored && taglib::allPictures(file.file()) == m_pictures;
    }

    [[nodiscard]] const QByteArray &stored() const { return m_stored; }

private:
    CoverPicture::Picture m_picture;
    QByteArray m_stored;
    QList<QByteArray> m_pictures;
};

} // namespace

WriteError WriteError::systemFailure(int errnoValue)
{
    WriteError error(Kind::saveFailed, {}, qt_error_string(errnoValue));
    error.m_errno = errnoValue;
    return error;
}

QString WriteError::message() const
{
    const QString name = QFileInfo(m_path).fileName();
    switch (m_kind) {
    case Kind::invalidCustomKey:
        if (m_key.isEmpty())
            return (QStringLiteral("A custom tag can’t be saved. ") + m_reason).trimmed();
        return QStringLiteral("The custom tag “%1” can’t be saved. %2").arg(m_key, m_reason).trimmed();
    case Kind::numberOutOfRange:
        if (m_reason.isEmpty())
            return QStringLiteral("A year, track or disc number or BPM is outside what this file can hold.");
        return m_reason;
    case Kind::unsupportedFormat:
        if (name.isEmpty())
            return QStringLiteral("The file can’t be tagged: only FLAC, MP3, M4A, AAC, Ogg and WAV files can.");
        return QStringLiteral("“%1” can’t be tagged: only FLAC, MP3, M4A, AAC, Ogg and WAV files can.").arg(name);
    case Kind::notAPicture:
        return QStringLiteral("The cover wasn’t saved: the picture couldn’t be read as an image. "
                              "Try a JPEG or PNG file.");
    case Kind::fileNotFound:
        if (name.isEmpty())
            return QStringLiteral("The file is no longer in the library folder.");
        return QStringLiteral("“%1” is no longer in the library folder.").arg(name);
    case Kind::invalidFile:
        if (name.isEmpty())
            return QStringLiteral("The file can’t be tagged: it isn’t an audio file that can be read.");
        return QStringLiteral("“%1” can’t be tagged: it isn’t an audio file that can be read.").arg(name);
    case Kind::saveFailed:
        break;
    }
    if (ErrorWords::isDiskFull(m_errno))
        return QStringLiteral("The disk is full. The tags couldn’t be saved.");
    const QString cause = ErrorWords::fileCause(m_errno);
    if (!cause.isEmpty())
        return QStringLiteral("The tags couldn’t be saved: %1.").arg(cause);
    // A system call's own words stay in reason(), for the log.
    if (m_errno == 0 && !m_reason.isEmpty())
        return QStringLiteral("The tags couldn’t be saved: %1.").arg(m_reason);
    return QStringLiteral("The tags couldn’t be saved.");
}

std::optional<WriteError> checkCustomKeys(const QStringList &keys, std::optional<AudioFormat> format)
{
    // Vorbis comment field names are ASCII 0x20..0x7D without "="; an unknown
    // format gets the strictest rule.
    const bool vorbisComments = !format || *format == AudioFormat::flac || *format == AudioFormat::ogg;
    // MP4 freeform item names are "----:<mean>:<name>"; TagLib drops an item
    // whose name holds another ":" when it saves.
    const bool mp4Items = !format || *format == AudioFormat::aac || *format == AudioFormat::alac;
    // "ZELTO_CUSTOM_" + "KEYS" is the key list itself.
    const QString listKey = QStringLiteral("KEYS").toCaseFolded();
    QHash<QString, QString> seen;
    for (const QString &key : keys) {
        const auto refuse = [&key](const QString &reason) { return WriteError(Kind::invalidCustomKey, key, reason); };
        if (key.isEmpty())
            return refuse(QStringLiteral("Custom tag names can’t be empty."));
        for (const QChar c : key) {
            if (c == u',' || c == u'=')
                return refuse(QStringLiteral("Custom tag names can’t contain “,” or “=”."));
            if (c.category() == QChar::Other_Control)
                return refuse(QStringLiteral("Custom tag names can’t contain control characters."));
            if (mp4Items && c == u':')
                return refuse(QStringLiteral("Custom tag names in M4A files can’t contain “:”."));
            if (vorbisComments && (c.unicode() < 0x20 || c.unicode() > 0x7D))
                return refuse(QStringLiteral("Custom tag names in FLAC and Ogg files can only use the characters "
                                             "A–Z, a–z, 0–9, spaces and plain ASCII punctuation (not “~”)."));
        }
        const QString folded = key.toCaseFolded();
        if (folded == listKey)
            return refuse(QStringLiteral("The name “KEYS” is taken by the list of custom tags."));
        if (seen.contains(folded))
            return refuse(QStringLiteral("Another custom tag, “%1”, has the same name apart from letter case.")
                              .arg(seen.value(folded)));
        seen.insert(folded, key);
    }
    return std::nullopt;
}

std::optional<WriteError> checkNumbers(std::optional<qint64> year, std::optional<qint64> trackNumber,
                                      std::optional<qint64> discNumber, std::optional<AudioFormat> format,
                                      std::optional<qint64> bpm)
{
    // Years are stored as dates ("yyyy-mm-dd"), read back by their first
    // four digits; MP4 keeps track and disc in 16 bits, text tags are read
    // back as signed 32-bit numbers.
    const bool mp4 = !format || *format == AudioFormat::aac || *format == AudioFormat::alac;
    const qint64 largest = mp4 ? 65535 : 2147483647;
    const auto check = [](const std::optional<qint64> &value, qint64 limit, const QString &what) -> std::optional<WriteError> {
        if (!value || (*value >= 0 && *value <= limit))
            return std::nullopt;
        return WriteError(Kind::numberOutOfRange, what,
                          QStringLiteral("The %1 must be a number from 0 to %2.").arg(what).arg(limit));
    };
    if (auto error = check(year, 9999, QStringLiteral("year")))
        return error;
    if (auto error = check(trackNumber, largest, QStringLiteral("track number")))
        return error;
    if (auto error = check(discNumber, largest, QStringLiteral("disc number")))
        return error;
    // MP4 keeps the tempo in 16 bits too.
    return check(bpm, largest, QStringLiteral("BPM"));
}

void write(const Track &track, const QUrl &url)
{
    writeWithCover(track, url, {});
}

std::optional<QByteArray> writeWithCover(const Track &track, const QUrl &url, const QByteArray &cover)
{
    const QString target = existingTarget(url);
    const auto format = audioFormatFromURL(url);
    if (auto error = checkCustomKeys(track.customTags.keys(), format))
        throw *error;
    if (auto error = checkNumbers(track.year, track.trackNumber, track.discNumber, format, track.bpm))
        throw *error;
    if (cover.isEmpty()) {
        rewrite(
            target, [&track](TagLib::FileRef &file) { return applyTrack(file, track); },
            [&track](TagLib::FileRef &file) { return !applyTrack(file, track); });
        return std::nullopt;
    }
    // Taken as the caller converted it: only checked, never decoded again.
    const QString mimeType = CoverPicture::storedType(cover);
    if (mimeType.isEmpty())
        throw WriteError(Kind::notAPicture).about(target);
    if (cover.size() > CoverPicture::maxBytes(mimeType))
        throw WriteError(Kind::saveFailed, {}, QStringLiteral("picture too large (%1 bytes)").arg(cover.size()));
    CoverChange change({cover, mimeType});
    // The fields first: the pictures the proof expects are taken last.
    rewrite(
        target,
        [&track, &change](TagLib::FileRef &file) {
            const bool fields = applyTrack(file, track);
            return change.apply(file) || fields;
        },
        [&track, &change](TagLib::FileRef &file) { return !applyTrack(file, track) && change.heldBy(file); });
    return change.stored();
}

std::optional<CoverPicture::Embedding> writeArtwork(const QByteArray &data, const QString &mimeType, const QUrl &url)
{
    Q_UNUSED(mimeType)
    const QString target = existingTarget(url);
    if (data.isEmpty())
        return std::nullopt;
    const CoverPicture::Embedding embedding = CoverPicture::forFiles(data);
    if (embedding.outcome == CoverPicture::Outcome::notAnImage)
        throw WriteError(Kind::notAPicture).about(target);
    if (!embedding.picture) {
        throw WriteError(Kind::saveFailed, {},
                         QStringLiteral("picture too large (%1 bytes), and it can’t be made smaller").arg(data.size()));
    }
    CoverChange change(*embedding.picture);
    rewrite(
        target,
        [&change](TagLib::FileRef &file) { return change.apply(file); },
        [&change](TagLib::FileRef &file) { return change.heldBy(file); });
    return embedding;
}

} // namespace zelto::TagWriter
