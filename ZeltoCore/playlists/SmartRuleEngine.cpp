#include "playlists/SmartRuleEngine.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <unordered_set>

namespace zelto::SmartRuleEngine {

namespace {

// Texts are equal under canonical equivalence, so both sides are compared in
// NFC. Text made only of characters below U+0300 (where combining marks
// start) is already in NFC, and most tags are such text: they are looked up
// as they are, without a normalised copy.
inline bool isComposedAlready(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x300)
            return false;
    }
    return true;
}

inline QString composed(const QString &s)
{
    return isComposedAlready(s) ? s : s.normalized(QString::NormalizationForm_C);
}

// `set` holds composed texts.
inline bool containsText(const QSet<QString> &set, const QString &s)
{
    return isComposedAlready(s) ? set.contains(s) : set.contains(s.normalized(QString::NormalizationForm_C));
}

// The filter sets prepared once per call: hash lookups instead of the
// ordered sets' comparisons, each of which would normalise both texts.
struct Matcher
{
    explicit Matcher(const SmartPlaylist &p)
        : decades(p.filterDecades.begin(), p.filterDecades.end())
    {
        for (const QString &a : p.filterArtists)
            artists.insert(composed(a));
        for (const QString &g : p.filterGenres)
            genres.insert(composed(g));
    }

    [[nodiscard]] bool operator()(const Track &t) const
    {
        if (!decades.empty()) {
            if (!t.year || decades.find(decade(*t.year)) == decades.end())
                return false;
        }
        if (!genres.isEmpty() && !containsText(genres, t.genre))
            return false;
        if (!artists.isEmpty() && !containsText(artists, t.artist) && !containsText(artists, t.albumArtist))
            return false;
        return true;
    }

    std::unordered_set<qint64> decades;
    QSet<QString> genres;
    QSet<QString> artists;
};

// Collects distinct texts; canonically equivalent spellings count once and
// the first spelling seen is the one listed.
class DistinctTexts
{
public:
    void add(const QString &s)
    {
        if (s.isEmpty())
            return;
        const QString key = composed(s);
        if (!m_seen.contains(key))
            m_seen.insert(key, s);
    }

    [[nodiscard]] QStringList sorted() const
    {
        QStringList keys = m_seen.keys();
        std::sort(keys.begin(), keys.end(), codePointLess);
        QStringList out;
        out.reserve(keys.size());
        for (const QString &k : keys)
            out.append(m_seen.value(k));
        return out;
    }

private:
    QHash<QString, QString> m_seen;
};

} // namespace

qint64 decade(qint64 year)
{
    return (year / 10) * 10;
}

bool matches(const SmartPlaylist &playlist, const Track &track)
{
    return Matcher(playlist)(track);
}

namespace {
template<typename List>
QList<Track> matching(const SmartPlaylist &playlist, const List &tracks)
{
    QList<Track> result;
    if (tracks.isEmpty())
        return result;
    const Matcher matcher(playlist);
    for (const Track &t : tracks) {
        if (matcher(t))
            result.append(t);
    }
    return result;
}
} // namespace

QList<Track> tracks(const SmartPlaylist &playlist, const QList<Track> &tracks)
{
    return matching(playlist, tracks);
}

template<std::same_as<RecordList<Track>> Records>
QList<Track> tracks(const SmartPlaylist &playlist, const Records &tracks)
{
    return matching(playlist, tracks);
}
template QList<Track> tracks(const SmartPlaylist &, const RecordList<Track> &);

QStringList availableArtists(const QList<Track> &tracks)
{
    DistinctTexts names;
    for (const Track &t : tracks) {
        names.add(t.artist);
        names.add(t.albumArtist);
    }
    return names.sorted();
}

QStringList availableGenres(const QList<Track> &tracks)
{
    DistinctTexts genres;
    for (const Track &t : tracks)
        genres.add(t.genre);
    return genres.sorted();
}

QList<qint64> availableDecades(const QList<Track> &tracks)
{
    std::unordered_set<qint64> seen;
    for (const Track &t : tracks) {
        if (t.year)
            seen.insert(decade(*t.year));
    }
    QList<qint64> out(seen.begin(), seen.end());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace zelto::SmartRuleEngine
