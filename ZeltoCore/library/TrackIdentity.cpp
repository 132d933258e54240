#include "library/TrackIdentity.h"

#include "records/LibraryLog.h"
#include "records/TrackSignature.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace zelto::TrackIdentity {

namespace {

QString normalised(const QString &text)
{
    return text.trimmed().toLower();
}

} // namespace

bool placeContradicted(const Track &atPlace, const Track &file, bool carriesAnotherTrack)
{
    if (carriesAnotherTrack)
        return true;
    // A retag changes one field or two; a different recording all three.
    // A duration of 0 (unknown) agrees with any.
    const bool titleDiffers = normalised(atPlace.title) != normalised(file.title);
    const bool artistDiffers = normalised(atPlace.artist) != normalised(file.artist);
    const bool durationDiffers = atPlace.duration > 0 && file.duration > 0
        && std::abs(atPlace.duration - file.duration) > signatureTolerance;
    return titleDiffers && artistDiffers && durationDiffers;
}

qsizetype chooseCarrier(const Track &track, const QList<const Track *> &files,
                        const std::function<std::optional<qint64>(const QUrl &)> &madeAt)
{
    if (files.size() < 2)
        return 0;
    // Evidence a retag leaves standing comes first: the record holds the
    // tags the library last gave the track, and a copy made from an older
    // state of it, or kept aside, differs from them.
    const auto agrees = [&track](const Track &file) {
        return normalised(file.title) == normalised(track.title) && normalised(file.artist) == normalised(track.artist)
            && normalised(file.album) == normalised(track.album)
            && (track.duration <= 0 || file.duration <= 0
                || std::abs(track.duration - file.duration) <= signatureTolerance);
    };
    const QString folder = QFileInfo(track.url.toLocalFile()).path();
    QList<qsizetype> best;
    int bestRank = -1;
    for (qsizetype k = 0; k < files.size(); ++k) {
        const int rank = (agrees(*files[k]) ? 2 : 0) + (QFileInfo(files[k]->url.toLocalFile()).path() == folder ? 1 : 0);
        if (rank > bestRank) {
            bestRank = rank;
            best = {k};
        } else if (rank == bestRank) {
            best.append(k);
        }
    }
    if (best.size() == 1 || !madeAt)
        return best.first();
    qsizetype chosen = best.first();
    std::optional<qint64> oldest;
    for (const qsizetype k : std::as_const(best)) {
        const std::optional<qint64> made = madeAt(files[k]->url);
        if (!made)
            return best.first();   // not kept here: no file is known oldest
        if (!oldest || *made < *oldest) {
            oldest = made;
            chosen = k;
        }
    }
    return chosen;
}

bool givesBack(const Track &removed, const Track &file)
{
    if (removed.id == file.id)
        return true;
    return removed.url.path() == file.url.path()
        && TrackSignature(removed).matches(TrackSignature(file), signatureTolerance);
}

std::optional<qint64> madeAt(const QUrl &url)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(url.toLocalFile()).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_BTIME | STATX_MTIME, &info)
        != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_BTIME)
        return qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    // A drive through FUSE (exFAT, FAT, NTFS) keeps no birth time here; a
    // move keeps the modification time and a plain copy takes a new one.
    if (info.stx_mask & STATX_MTIME)
        return qint64(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
    return std::nullopt;
}

std::optional<QUuid> carriedOnDisk(const QUrl &url)
{
    std::optional<QUuid> carried;
    if (!TagReader::read(url, TagReader::Picture::skip, &carried))
        return std::nullopt;
    return carried;
}

OwnIDWrite writeOwnID(const Track &track, QString *error)
{
    const auto fail = [error](OwnIDWrite outcome, const QString &why) {
        if (error)
            *error = why;
        return outcome;
    };
    const QString path = track.url.toLocalFile();
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return fail(OwnIDWrite::failed, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return fail(OwnIDWrite::failed, QStringLiteral("not a regular file"));
    // Another name of this file is another track's (or a file outside the
    // library): writing in place would change it too.
    if (info.st_nlink > 1)
        return fail(OwnIDWrite::hardLinked, QStringLiteral("the file has %1 names (hard links)").arg(info.st_nlink));
    std::optional<QUuid> carried;
    const auto metadata = TagReader::read(track.url, TagReader::Picture::skip, &carried);
    if (!metadata)
        return fail(OwnIDWrite::failed, QStringLiteral("the file cannot be read"));
    if (carried == track.id)
        return OwnIDWrite::written;
    // Only the id changes: every other field as the file holds it now.
    Track own = Track::fromMetadata(*metadata, track.id, track.url, track.dateAdded);
    // With no MusicBrainz id the reader offers the carried id as the
    // external one: written back, it would become one.
    if (carried && own.externalID && QUuid::fromString(*own.externalID) == *carried)
        own.externalID.reset();
    try {
        TagWriter::write(own, track.url);
    } catch (const TagWriter::WriteError &e) {
        return fail(OwnIDWrite::failed, e.message());
    } catch (const std::exception &e) {
        return fail(OwnIDWrite::failed, QString::fromUtf8(e.what()));
    }
    return OwnIDWrite::written;
}

} // namespace zelto::TrackIdentity
