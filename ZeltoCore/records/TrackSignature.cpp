#include "TrackSignature.h"

#include "records/Track.h"

#include <cmath>

namespace zelto {

namespace {
bool isTrimmable(QChar c)
{
    // Unicode space separators plus the line and paragraph breaks.
    if (c.category() == QChar::Separator_Space || c.category() == QChar::Separator_Line
        || c.category() == QChar::Separator_Paragraph)
        return true;
    const char16_t u = c.unicode();
    return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85;
}
} // namespace

QString TrackSignature::normalise(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toLower().normalized(QString::NormalizationForm_C);
}

TrackSignature::TrackSignature(const QString &a, const QString &al, const QString &t, double d)
    : artist(normalise(a)), album(normalise(al)), title(normalise(t)), duration(d)
{
}

TrackSignature::TrackSignature(const Track &track)
    : TrackSignature(track.artist, track.album, track.title, track.duration)
{
}

size_t TrackSignature::keyHash() const
{
    return qHash(key());
}

size_t TrackSignature::keyHash(const Track &track)
{
    return TrackSignature(track).keyHash();
}

bool TrackSignature::matches(const TrackSignature &other, double tolerance) const
{
    if (artist != other.artist || album != other.album || title != other.title)
        return false;
    if (duration == 0 || other.duration == 0)
        return true;
    return std::abs(duration - other.duration) <= tolerance;
}

bool TrackSignature::sameKeyDifferentDuration(const TrackSignature &other, double tolerance) const
{
    return key() == other.key() && !matches(other, tolerance);
}

} // namespace zelto
