#pragma once

#include "Error.h"
#include "records/Track.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace zelto::LibraryOrganizer {

class OrganizerError : public Error
{
public:
    enum class Kind {
        sourceNotFound,      // no file at the track's current location
        destinationExists,   // a file occupies the destination and overwriting was not asked for
        outsideRoot,         // the computed place would not lie below the root
    };

    explicit OrganizerError(Kind kind) : m_kind(kind) { }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString message() const override;

    bool operator==(const OrganizerError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Longest file or folder name most Linux file systems take, in bytes.
inline constexpr int kMaxComponentBytes = 255;

// Replaces / \ : * ? " < > | and control characters by "-", drops the
// bidirectional embedding, override and isolate controls, then trims
// spaces and full stops from both ends. Works on code points, so a combining
// mark after a slash cannot keep the slash alive. Pure; may return "".
[[nodiscard]] QString sanitize(const QString &text);

// `text` cut to at most `maxBytes` UTF-8 bytes at a code-point boundary.
[[nodiscard]] QString truncateUtf8(const QString &text, int maxBytes);

// One path component from outside text: sanitised, cut so that it plus
// `reservedBytes` fits a file name, trimmed again, and `fallback` when
// nothing is left. Never ".", ".." or a "/"; "" only when the fallback
// leaves nothing either.
[[nodiscard]] QString safeComponent(const QString &text, const QString &fallback, int reservedBytes = 0);

// The track's place in the layout: <root>/<artist>/<album>/<[disc-]NN title.ext>.
// Pure: touches no file. Throws OrganizerError::outsideRoot should the result
// ever fail the check that it lies below the root.
[[nodiscard]] QUrl destinationURL(const Track &track, const QUrl &root);

// Whether `path` names something strictly below the folder `root` (both
// cleaned, no symlinks resolved).
[[nodiscard]] bool liesBelow(const QString &path, const QString &root);

// Moves the track's file to destinationURL() and returns the track with that
// url. A track already there, or whose destination is its own file under
// another name (same device and inode), comes back unchanged. With
// `overwrite` an existing destination is replaced only by the rename that
// puts the new file in place, so a failed move never loses either file.
// Throws OrganizerError or FileError. Synchronous; any thread.
[[nodiscard]] Track organize(const Track &track, const QUrl &root, bool overwrite);
// The same; `beforeMove` runs just before the file is moved, with its new
// place and the name of the working copy a move across file systems writes
// in that folder, so the caller can make both durable first. A track whose
// file is gone while a file with its signature sits at its place takes that
// file (a move whose new place was never recorded).
using BeforeMove = std::function<void(const QUrl &destination, const QString &workingCopyName)>;
[[nodiscard]] Track organize(const Track &track, const QUrl &root, bool overwrite, const BeforeMove &beforeMove);

// A new working-copy name for a move: ".zelto-move-<UUID>.tmp".
[[nodiscard]] QString newMoveCopyName();

// Moves one file by rename(); across file systems it copies to a hidden name
// in the destination folder (`workingCopyName`, or a new one), renames that
// into place, then removes the source. Without `overwrite` an existing
// destination throws OrganizerError::destinationExists and is never
// replaced, even by a file that appears meanwhile. The destination folder
// must exist. Throws FileError.
void moveFile(const QString &from, const QString &to, bool overwrite, const QString &workingCopyName = {});

// Copies one file to a hidden name in the destination folder, syncs it, then
// renames it into place without ever replacing anything: an existing
// destination throws OrganizerError::destinationExists and keeps its bytes.
// The destination folder must exist. Throws FileError.
void copyFile(const QString &from, const QString &to);

// Removes the working copies named `names` from `folder`, when each is a
// regular file with a name of newMoveCopyName()'s form that no move of this
// process is writing or placing now: a run killed mid-copy leaves a
// full-size one, which its journal names. Nothing else is touched (an
// unnamed one goes once stale, like every working copy). Returns how many went.
int removeLeftoverMoveCopies(const QString &folder, const QStringList &names);

// Finishes a move that was killed after its copy got its new name and
// before the source was removed: when both are regular files and the one at
// `to` is whole and equal to the one at `from` (the same file, or the same
// bytes), removes `from`. Whether `from` is gone and `to` holds the file.
bool finishInterruptedMove(const QString &from, const QString &to);

// The other outcome of such a move: the file at `to` is a regular file
// shorter than the one at `from` holding the source's first bytes, a copy
// cut short, which is removed so the track can be organised again. Nothing
// else at `to` is touched. Whether it was removed.
bool removeCutShortCopy(const QString &from, const QString &to);

// Puts the regular file at `sourcePath` at `destination`, by copyFile() or a
// moveFile() that never replaces. Creates the missing folders; a folder that
// resolves outside `root` throws outsideRoot, a missing source
// sourceNotFound, an occupied destination destinationExists. Synchronous;
// any thread. Throws OrganizerError or FileError.
void placeFile(const QString &sourcePath, const QUrl &destination, const QUrl &root, bool copy);

} // namespace zelto::LibraryOrganizer
