#include "tags/Id3v1Patch.h"

#include "tags/TagLibSupport.h"

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

namespace zelto::taglib {

// Rewrites in place, in the ID3v1 tag at the end of the file, only the fields
// whose value differs from what the tag held; everything else keeps its bytes.
void patchId3v1(TagLib::MPEG::File *file, const TagLib::ID3v1::Tag &wanted)
{
    const long at = file->length() - 128;
    if (at < 0)
        return;
    file->seek(at);
    const TagLib::ByteVector block = file->readBlock(128);
    if (!block.startsWith("TAG"))
        return;
    const TagLib::ID3v1::Tag old(file, at);
    QByteArray patched(block.data(), 128);
    const auto text = [&patched](int offset, const TagLib::String &before, const TagLib::String &after) {
        if (before == after)
            return;
        // Only Latin-1 texts reach the tag (the writer keeps the old one otherwise).
        const QByteArray latin1 = fromTagLib(after).toLatin1().left(30);
        patched.replace(offset, 30, latin1 + QByteArray(30 - latin1.size(), '\0'));
    };
    text(3, old.title(), wanted.title());
    text(33, old.artist(), wanted.artist());
    text(63, old.album(), wanted.album());
    if (old.year() != wanted.year()) {
        const QByteArray year = wanted.year() == 0 ? QByteArray(4, '\0')
                                                  : QByteArray::number(wanted.year()).rightJustified(4, '0');
        patched.replace(93, 4, year);
    }
    if (old.track() != wanted.track()) {
        // ID3v1.1: the comment's last byte is a zero, then the track.
        patched[125] = '\0';
        patched[126] = static_cast<char>(wanted.track());
    }
    if (old.genreNumber() != wanted.genreNumber())
        patched[127] = static_cast<char>(wanted.genreNumber());
    if (patched == QByteArray(block.data(), 128))
        return;
    file->seek(at);
    file->writeBlock(toByteVector(patched));
}

} // namespace zelto::taglib
