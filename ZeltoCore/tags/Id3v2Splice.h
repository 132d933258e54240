#pragma once

// Internal to the tag writer: TagLib re-renders every frame of an ID3v2 tag
// it saves (a 2.3 genre or date re-encoded, a user text's terminator added,
// the order changed). After its save, the frames the edit did not touch are
// put back as the file stored them, in their places.

#include "tags/Id3v2FrameWalk.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace TagLib {
class File;
}

namespace zelto::taglib {

// The ID3v2 frames TagLib holds for the file, before an edit.
struct Id3v2Snapshot
{
    struct Frame
    {
        const void *frame = nullptr;
        QString key;
        QByteArray rendered;
    };
    QList<Frame> frames;
};
[[nodiscard]] Id3v2Snapshot id3v2Snapshot(TagLib::File *file);

// The frame keys (frameKey) of the frames the edit added, removed or changed.
[[nodiscard]] QSet<QString> touchedFrames(TagLib::File *file, const Id3v2Snapshot &before);

enum class Splice {
    done,     // every untouched frame is back as stored, and proved so
    skipped,  // not done (a 2.2 tag upgraded, a saved tag of another form)
    failed,   // done, but the tag did not read back as written
};

// Rewrites the frames of the ID3v2 tag at `offset` of the saved file: the
// frames of `before` (the tag as it was stored) whose keys are not touched,
// as they were stored, with the saved tag's frames of each touched key in
// the place of that key's first frame (new keys at the end). Grows the tag
// where `mayGrow` and the frames do not fit in its padding (a WAV's chunk
// with it).
[[nodiscard]] Splice keepUntouchedFrames(TagLib::File *file, long offset, const RawTag &before,
                                         const QSet<QString> &touched, bool mayGrow);

} // namespace zelto::taglib
