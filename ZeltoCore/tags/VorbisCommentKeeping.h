#pragma once

// Internal to the tag writer: TagLib writes a FLAC file's Vorbis comments
// from its map, names upper-cased and sorted. After its save, the comments
// the edit did not touch are put back as the file stored them, in their
// places, names spelt as they were.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace TagLib {
class File;
}

namespace zelto::taglib {

// The Vorbis comments TagLib holds for a FLAC or Ogg Vorbis file, before an edit.
using CommentSnapshot = QMap<QString, QStringList>;
[[nodiscard]] CommentSnapshot commentSnapshot(TagLib::File *file);
// The field names (upper-cased) whose values the edit changed.
[[nodiscard]] QSet<QString> touchedComments(TagLib::File *file, const CommentSnapshot &before);

// The size of the comment block a FLAC file's comments in memory render to;
// 0 for other files.
[[nodiscard]] qint64 commentBlockSize(TagLib::File *file);

// The VORBIS_COMMENT block of a FLAC file as stored; empty when there is
// none or the file's metadata cannot be walked.
[[nodiscard]] QByteArray storedCommentBlock(TagLib::File *file);

// Whether every comment block of a FLAC file reads whole within its stated
// length and the blocks lead to the audio, and an Ogg Vorbis file's comment
// packet holds every comment it counts. A block stated too short (which
// other readers read past, comments and all) reads as no comments in
// TagLib, and a save would write the file without them. True for other
// files and where the metadata does not start where expected.
[[nodiscard]] bool commentsReadWhole(TagLib::File *file);

enum class CommentKeeping {
    done,     // every untouched comment is back as stored, and proved so
    skipped,  // not done (no comment block before, pictures kept in comments, no padding to take the difference)
    failed,   // done, but the block did not read back as written
};

// Rewrites the saved file's comment block: `before`'s comments whose names
// are not touched as they were, the saved block's comments of each touched
// name in the place of that name's first comment (under the name as it was
// spelt), new names at the end. The padding block after it takes the
// difference in size, so nothing else moves.
// Writes a FLAC file's metadata blocks itself, without TagLib's save, which
// renders every comment name upper-cased in sorted order, drops names it
// cannot take and moves picture and application blocks. Every block keeps
// its place: the stored comments whose names are not touched stay as they
// were and the touched names get the values the edit left in memory; with
// `pictures`, each picture block holds the picture TagLib has for it now
// (new ones after the others, removed ones gone). Padding takes the
// difference where it can; else the file grows or shrinks. A file without
// a comment block gets one after its stream information. Skipped where its
// metadata cannot be walked.
[[nodiscard]] CommentKeeping writeComments(TagLib::File *file, const QSet<QString> &touched, bool pictures);

// For an Ogg Vorbis file: sets its comment packet to the stored comments
// whose names are not touched, as they were, with the touched names' values
// the edit left in memory, and saves it paged as TagLib pages packets (the
// audio pages only renumbered). Picture comments stay as stored; with
// `pictures`, one whose picture the edit changed holds it as TagLib renders
// it, and new pictures follow the last. Whether the save went well; none,
// with nothing written, where the packet is not a plain comment packet or a
// picture was taken away.
[[nodiscard]] std::optional<bool> writeOggComments(TagLib::File *file, const QSet<QString> &touched,
                                                   bool pictures);

[[nodiscard]] CommentKeeping keepUntouchedComments(TagLib::File *file, const QByteArray &before,
                                                   const QSet<QString> &touched);

} // namespace zelto::taglib
