#include "tags/Id3v2Keeping.h"

#include "tags/Id3v2FrameWalk.h"
#include "tags/RelativeVolume.h"
#include "tags/TagLibSupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/privateframe.h>
#include <taglib/tbytevectorlist.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>

namespace zelto::taglib {

namespace {

// Frames TagLib discards when it renders a 2.3 tag, though a 2.3 tag can
// carry them as other taggers leave them there.
bool droppedFromVersion3(const TagLib::ByteVector &id)
{
    static const char *const ids[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};
    return std::any_of(std::begin(ids), std::end(ids), [&id](const char *known) { return id == known; });
}

// TagLib keeps a frame's header to itself; its version decides how the
// frame renders.
struct FrameHeader : TagLib::ID3v2::Frame
{
    static void setVersion(TagLib::ID3v2::Frame *frame, unsigned int version)
    {
        (frame->*(&FrameHeader::header))()->setVersion(version);
    }
};

// The text of an ID3v2 text frame's content (its encoding byte, then text).
QStringList frameTexts(const TagLib::ByteVector &data)
{
    QStringList texts;
    const int encoding = data.isEmpty() ? -1 : data[0];
    if (encoding < 0 || encoding > 3)
        return texts;
    const bool wide = encoding == 1 || encoding == 2;
    const TagLib::ByteVector terminator(wide ? 2 : 1, '\0');
    for (const auto &piece : TagLib::ByteVectorList::split(data.mid(1), terminator, static_cast<int>(terminator.size())))
        texts.append(fromTagLib(TagLib::String(piece, static_cast<TagLib::String::Type>(encoding))));
    return texts;
}

} // namespace

// The user texts without description of the ID3v2 tag at `offset`, as a tag
// without unsynchronisation stores them.
QList<RawUserText> rawUserTextsWithoutDescription(TagLib::File *file, long offset)
{
    QList<RawUserText> found;
    const RawTag tag = rawTag(file, offset);
    if (tag.version < 3)
        return found;
    for (const RawFrame &frame : tag.frames) {
        const TagLib::ByteVector &data = frame.data;
        const int encoding = data.isEmpty() ? -1 : data[0];
        if (frame.id != "TXXX" || frame.opaque || encoding < 0 || encoding > 3)
            continue;
        const bool wide = encoding == 1 || encoding == 2;
        const TagLib::ByteVector terminator(wide ? 2 : 1, '\0');
        TagLib::ByteVector rest = data.mid(1);
        // An empty description is its terminator alone (in UTF-16 after an optional BOM).
        if (encoding == 1 && (rest.startsWith("\xFF\xFE") || rest.startsWith("\xFE\xFF"))
            && rest.mid(2, 2) == terminator)
            rest = rest.mid(4);
        else if (rest.startsWith(terminator))
            rest = rest.mid(terminator.size());
        else
            rest.clear();
        TagLib::StringList values;
        for (const auto &piece : TagLib::ByteVectorList::split(rest, terminator, static_cast<int>(terminator.size()))) {
            if (!piece.isEmpty())
                values.append(TagLib::String(piece, static_cast<TagLib::String::Type>(encoding)));
        }
        if (!values.isEmpty())
            found.append({frame.bytes, values});
    }
    return found;
}

// TagLib drops an ID3v2.2 tag's day, month and time (TDA, TIM) when it reads
// it: they go back into the date, as "yyyy-MM-ddTHH:mm", while the date still
// holds the tag's year alone.
void keepVersion2Date(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset)
{
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 2)
        return;
    QString year, dayMonth, time;
    for (const RawFrame &frame : raw.frames) {
        const QStringList texts = frameTexts(frame.data);
        const QString text = texts.isEmpty() ? QString() : texts.front().trimmed();
        if (frame.id == "TYE")
            year = text;
        else if (frame.id == "TDA")
            dayMonth = text;
        else if (frame.id == "TIM")
            time = text;
    }
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{4}\\z"));
    if (!digits.match(year).hasMatch() || !digits.match(dayMonth).hasMatch())
        return;
    const auto frames = tag->frameList("TDRC");
    auto *date = frames.isEmpty() ? nullptr : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front());
    if (!date || fromTagLib(date->toString()) != year)
        return;
    QString full = year + QLatin1Char('-') + dayMonth.mid(2, 2) + QLatin1Char('-') + dayMonth.left(2);
    if (digits.match(time).hasMatch())
        full += QLatin1Char('T') + time.left(2) + QLatin1Char(':') + time.mid(2, 2);
    date->setText(toTagLib(full));
}

// TagLib drops an ID3v2.2 tag's volume adjustment (RVA) when it reads it: it
// goes back in as the frame 2.4 has for it, unless the tag has one already.
void keepVersion2Volume(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset)
{
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 2 || !tag->frameList("RVA2").isEmpty())
        return;
    for (const RawFrame &frame : raw.frames) {
        if (frame.id != "RVA")
            continue;
        // One per tag, as in 2.4 (one per identification).
        if (auto *volume = relativeVolumeFromVersion2(frame.data))
            tag->addFrame(volume);
        return;
    }
}

// Frames TagLib discards when it reads a 2.3 tag (volume adjustment,
// equalisation, recording dates, audio size), as the file stores them.
QList<TagLib::ByteVector> discardedFromVersion3(TagLib::File *file, long offset)
{
    QList<TagLib::ByteVector> found;
    const RawTag raw = rawTag(file, offset);
    if (raw.version != 3)
        return found;
    for (const RawFrame &frame : raw.frames) {
        if (frame.id == "RVAD" || frame.id == "EQUA" || frame.id == "TRDA" || frame.id == "TSIZ")
            found.append(frame.bytes);
    }
    return found;
}

KeptFrames holdFrames(TagLib::ID3v2::Tag *tag, int version, const QList<RawUserText> &userTexts,
                      const QList<TagLib::ByteVector> &discarded)
{
    KeptFrames kept;
    // A 2.3 tag written back as 2.3 keeps them.
    if (version == 3) {
        for (const auto &bytes : discarded)
            kept.frames.append(bytes);
    }
    TagLib::ID3v2::FrameList held;
    for (auto *frame : tag->frameList()) {
        if (version != 3 || !droppedFromVersion3(frame->frameID()))
            continue;
        FrameHeader::setVersion(frame, 3);
        const TagLib::ByteVector bytes = frame->render();
        if (bytes.size() > TagLib::ID3v2::Frame::headerSize(3))
            kept.frames.append(bytes);
        held.append(frame);
    }
    for (const RawUserText &text : userTexts) {
        for (auto *frame : tag->frameList("TXXX")) {
            auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
            if (!user || held.contains(frame))
                continue;
            // TagLib pads a frame read with one value with an empty text.
            TagLib::StringList values;
            for (const auto &value : user->fieldList()) {
                if (!value.isEmpty())
                    values.append(value);
            }
            if (values == text.values) {
                kept.frames.append(text.bytes);
                held.append(frame);
                break;
            }
        }
    }
    for (auto *frame : held)
        tag->removeFrame(frame);
    if (kept.frames.isEmpty())
        return kept;
    // Frame header (10 bytes), an empty owner and its terminator, then a
    // pattern that finds it again.
    TagLib::ByteVector marker;
    while (marker.size() < kept.frames.size() - 11)
        marker.append(TagLib::ByteVector::fromUInt(QRandomGenerator::global()->generate()));
    marker.resize(kept.frames.size() - 11);
    auto *placeholder = new TagLib::ID3v2::PrivateFrame;
    placeholder->setOwner(TagLib::String());
    placeholder->setData(marker);
    FrameHeader::setVersion(placeholder, version == 3 ? 3 : 4);
    kept.placeholder = placeholder->render();
    tag->addFrame(placeholder);
    return kept;
}

bool keepFrames(TagLib::File *file, const KeptFrames &kept)
{
    if (kept.frames.isEmpty())
        return true;
    const long at = file->find(kept.placeholder);
    if (at < 0)
        return false;
    file->seek(at);
    file->writeBlock(kept.frames);
    return true;
}

} // namespace zelto::taglib
