/*
 * Builds and serves the rows of the import review. prepare() groups candidates into album sections
 * and computes a display order off the GUI thread. setPrepared() installs that order with lookup
 * tables: each candidate's row, the first candidate per track id, and per-section selected and
 * size counts. data() maps rows to candidates through m_order, while candidates stay in scan
 * order. Selection edits go through applySelection so the total and section counts stay in step
 * with each flag; the public setters then announce only the rows they changed and bump
 * sectionRevision so section headers read their counts again.
 */
#include "music/ImportCandidateModel.h"

#include "TextOrder.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace zelto {

QString toString(ImportStatus status)
{
    // These strings are the StatusRole values the view sees; a value outside the enum yields an
    // empty string.
    switch (status) {
    case ImportStatus::new_:
        return QStringLiteral("new");
    case ImportStatus::alreadyInLibrary:
        return QStringLiteral("alreadyInLibrary");
    case ImportStatus::possibleDuplicate:
        return QStringLiteral("possibleDuplicate");
    }
    return {};
}

QString ImportCandidateModel::sectionKey(const Track &track)
{
    // The album artist wins when set, else the track artist, which may itself be empty:
    // albumArtist "", artist "Ada", album "" gives "Ada — Unknown Album".
    const QString &artist = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
    const QString album = track.album.isEmpty() ? QStringLiteral("Unknown Album") : track.album;
    return artist + QStringLiteral(" \u2014 ") + album;
}

bool ImportCandidateModel::discTrackAscending(const Track &a, const Track &b)
{
    // An absent number counts as 0, so untagged files sort ahead of numbered ones: disc 1 track 3
    // against no disc, track 7 compares 1 with 0, and the untagged file goes first.
    const qint64 da = a.discNumber.value_or(0);
    const qint64 db = b.discNumber.value_or(0);
    if (da != db)
        return da < db;
    return a.trackNumber.value_or(0) < b.trackNumber.value_or(0);
}

bool ImportCandidateModel::plainTextLess(const QString &a, const QString &b)
{
    // UTF-16 order puts U+E000..U+FFFF after the surrogates; code points do not.
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

ImportCandidateModel::Prepared ImportCandidateModel::prepare(QList<ImportCandidate> candidates)
{
    Prepared prepared;
    prepared.keys.reserve(candidates.size());
    // Each distinct key once, with its members in scan order.
    QHash<QString, QList<qsizetype>> members;
    // keys grows in step with candidates, so keys[i] is the section of candidate i; members gets
    // indices in ascending, that is scan, order.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        QString key = sectionKey(candidates[i].track);
        members[key].append(i);
        prepared.keys.append(std::move(key));
    }
    // Sections in the albums grid's order: by artist, then album, a blank
    // artist or album ("Unknown Album") after every named one.
    struct Section
    {
        QString artist;
        QString album;
        QString key;
    };
    std::vector<Section> sections;
    sections.reserve(size_t(members.size()));
    // Each section's sort texts come from its first member in scan order. QHash iteration order is
    // arbitrary; only the sort below fixes the section order.
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const Track &first = candidates[it.value().first()].track;
        const QString &artist = first.albumArtist.isEmpty() ? first.artist : first.albumArtist;
        sections.push_back({artist.normalized(QString::NormalizationForm_C),
                            first.album.normalized(QString::NormalizationForm_C), it.key()});
    }
    std::sort(sections.begin(), sections.end(), [](const Section &a, const Section &b) {
        if (const int byArtist = compareArtists(a.artist, b.artist); byArtist != 0)
            return byArtist < 0;
        if (const int byAlbum = compareAlbums(a.album, b.album); byAlbum != 0)
            return byAlbum < 0;
        // When artist and album both compare equal, the key's code-point order decides, so the
        // result never depends on hash order.
        return codePointLess(a.key, b.key);
    });

    prepared.order.reserve(candidates.size());
    for (const Section &section : sections) {
        QList<qsizetype> rows = members.value(section.key);
        // A stable sort keeps scan order among files with equal disc and track numbers, since each
        // rows list is ascending.
        std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) {
            return discTrackAscending(candidates[a].track, candidates[b].track);
        });
        prepared.order.append(rows);
    }
    // Candidates move in only now, because the sorts above index into them.
    prepared.candidates = std::move(candidates);
    return prepared;
}

int ImportCandidateModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root has rows.
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant ImportCandidateModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Rows index m_order; m_candidates and m_keys are indexed by candidate.
    const qsizetype at = m_order[index.row()];
    const ImportCandidate &candidate = m_candidates[at];
    switch (role) {
    case TrackIdRole:
        return candidate.track.id.toString(QUuid::WithoutBraces);
    case NameRole:
    case Qt::DisplayRole:
        // Without a title the row shows the file name of the URL's path.
        return candidate.track.title.isEmpty() ? QFileInfo(candidate.track.url.path()).fileName()
                                               : candidate.track.title;
    case StatusRole:
        return toString(candidate.status);
    case IsSelectedRole:
        return candidate.isSelected;
    case SectionKeyRole:
        return m_keys[at];
    default:
        return {};
    }
}

QHash<int, QByteArray> ImportCandidateModel::roleNames() const
{
    return {
        {TrackIdRole, "trackId"},
        {NameRole, "name"},
        {StatusRole, "status"},
        {IsSelectedRole, "isSelected"},
        {SectionKeyRole, "sectionKey"},
    };
}

void ImportCandidateModel::setPrepared(Prepared prepared)
{
    // The old total is kept so selectedCountChanged fires only when the new total differs.
    const int before = m_selectedCount;
    // With no rows, begin/endRemoveRows is skipped: the range 0..-1 would be invalid.
    if (!m_order.isEmpty()) {
        beginRemoveRows({}, 0, int(m_order.size()) - 1);
        m_candidates.clear();
        m_keys.clear();
        m_order.clear();
        m_rowOf.clear();
        m_firstWithID.clear();
        m_sections.clear();
        m_selectedCount = 0;
        endRemoveRows();
    }

    QHash<QUuid, qsizetype> firstWithID;
    QHash<QString, SectionCount> sections;
    // Every candidate appears exactly once in an order from prepare(), so each -1 is overwritten
    // below.
    QList<qsizetype> rowOf(prepared.candidates.size(), -1);
    int selected = 0;
    for (qsizetype i = 0; i < prepared.candidates.size(); ++i) {
        const ImportCandidate &candidate = prepared.candidates[i];
        // For duplicate track ids the lowest scan index is kept, so indexOf() returns the first
        // candidate.
        if (!firstWithID.contains(candidate.track.id))
            firstWithID.insert(candidate.track.id, i);
        SectionCount &section = sections[prepared.keys[i]];
        ++section.size;
        if (candidate.isSelected) {
            ++section.selected;
            ++selected;
        }
    }
    for (qsizetype row = 0; row < prepared.order.size(); ++row)
        rowOf[prepared.order[row]] = row;

    // The new rows are announced as one insert, and only when there are some.
    if (!prepared.order.isEmpty())
        beginInsertRows({}, 0, int(prepared.order.size()) - 1);
    m_candidates = std::move(prepared.candidates);
    m_keys = std::move(prepared.keys);
    m_order = std::move(prepared.order);
    m_rowOf = std::move(rowOf);
    m_firstWithID = std::move(firstWithID);
    m_sections = std::move(sections);
    m_selectedCount = selected;
    if (!m_order.isEmpty())
        endInsertRows();

    // countChanged and a section revision are sent on every replacement, even when the count is
    // unchanged.
    Q_EMIT countChanged();
    ++m_sectionRevision;
    Q_EMIT sectionCountsChanged();
    if (before != m_selectedCount)
        Q_EMIT selectedCountChanged();
}

QStringList ImportCandidateModel::sectionKeys() const
{
    QStringList keys;
    // A section's rows are contiguous in prepare()'s order, so dropping repeats of the previous
    // key leaves each key once.
    for (qsizetype row = 0; row < m_order.size(); ++row) {
        const QString &key = m_keys[m_order[row]];
        if (keys.isEmpty() || keys.constLast() != key)
            keys.append(key);
    }
    return keys;
}

qsizetype ImportCandidateModel::indexOf(const QUuid &trackID) const
{
    return m_firstWithID.value(trackID, -1);
}

void ImportCandidateModel::applySelection(qsizetype candidateIndex, bool selected)
{
    // No checks here: callers only pass a candidate whose flag really changes, otherwise the total
    // and section counts would drift by one.
    ImportCandidate &candidate = m_candidates[candidateIndex];
    candidate.isSelected = selected;
    const int step = selected ? 1 : -1;
    m_selectedCount += step;
    m_sections[m_keys[candidateIndex]].selected += step;
}

bool ImportCandidateModel::setSelected(qsizetype candidateIndex, bool selected)
{
    if (candidateIndex < 0 || candidateIndex >= m_candidates.size())
        return false;
    const ImportCandidate &candidate = m_candidates[candidateIndex];
    // An already-in-library candidate stays unselected, and an unchanged flag sends no signals.
    if (candidate.status == ImportStatus::alreadyInLibrary || candidate.isSelected == selected)
        return false;
    applySelection(candidateIndex, selected);
    // Candidate index becomes display row for dataChanged.
    const QModelIndex changed = index(int(m_rowOf[candidateIndex]));
    Q_EMIT dataChanged(changed, changed, {IsSelectedRole});
    ++m_sectionRevision;
    Q_EMIT sectionCountsChanged();
    Q_EMIT selectedCountChanged();
    return true;
}

void ImportCandidateModel::setAllSelected(bool selected)
{
    // Sentinels: firstRow starts past the end and lastRow at -1, so any change narrows them to the
    // touched span.
    qsizetype firstRow = m_order.size();
    qsizetype lastRow = -1;
    for (qsizetype i = 0; i < m_candidates.size(); ++i) {
        const ImportCandidate &candidate = m_candidates[i];
        if (candidate.status == ImportStatus::alreadyInLibrary || candidate.isSelected == selected)
            continue;
        applySelection(i, selected);
        firstRow = std::min(firstRow, m_rowOf[i]);
        lastRow = std::max(lastRow, m_rowOf[i]);
    }
    if (lastRow < 0)
        return;
    // One dataChanged covers the lowest to highest changed row, including any unchanged rows
    // between them.
    Q_EMIT dataChanged(index(int(firstRow)), index(int(lastRow)), {IsSelectedRole});
    ++m_sectionRevision;
    Q_EMIT sectionCountsChanged();
    Q_EMIT selectedCountChanged();
}

int ImportCandidateModel::sectionSelectedCount(const QString &key) const
{
    // An unknown key yields a default SectionCount, so both counts read 0.
    return m_sections.value(key).selected;
}

int ImportCandidateModel::sectionSize(const QString &key) const
{
    return m_sections.value(key).size;
}

} // namespace zelto
