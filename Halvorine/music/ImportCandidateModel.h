#pragma once

#include "records/Track.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// How a scanned file compares with the library, by the first library track
// with the same artist, album and title.
enum class ImportStatus {
    new_,               // no library track has those texts
    alreadyInLibrary,   // it does, and the durations match within 2.0 s
    possibleDuplicate,  // it does, and the durations differ
};

[[nodiscard]] QString toString(ImportStatus status);

// One scanned file offered for import.
struct ImportCandidate
{
    Track track;
    ImportStatus status = ImportStatus::new_;
    bool isSelected = false;

    bool operator==(const ImportCandidate &) const = default;
};

// The candidates of one import, in the review's order: album sections in
// plain text order, files by disc and track within a section, scan order
// otherwise. Rows are display positions; the controller's list (candidates())
// keeps scan order. Selection changes announce only the rows they touch.
class ImportCandidateModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The import controller owns its candidates")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedCountChanged)
    // Bumped whenever a section's selection count may have changed; section
    // headers read it so they are evaluated again.
    Q_PROPERTY(int sectionRevision READ sectionRevision NOTIFY sectionCountsChanged)

public:
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        NameRole,
        StatusRole,  // "new", "alreadyInLibrary", "possibleDuplicate"
        IsSelectedRole,
        SectionKeyRole,
    };

    // Candidates with their display order and section keys, computed off the
    // GUI thread.
    struct Prepared
    {
        QList<ImportCandidate> candidates;  // scan order
        QStringList keys;                   // section key per candidate
        QList<qsizetype> order;             // candidate index per row
    };
    [[nodiscard]] static Prepared prepare(QList<ImportCandidate> candidates);

    // "<album artist or artist> — <album or "Unknown Album">".
    [[nodiscard]] static QString sectionKey(const Track &track);
    // By disc number, then track number, absent as 0.
    [[nodiscard]] static bool discTrackAscending(const Track &a, const Track &b);
    // Plain text order: code points of the composed texts, case-sensitive.
    [[nodiscard]] static bool plainTextLess(const QString &a, const QString &b);

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row: the old rows leave, the new ones arrive.
    void setPrepared(Prepared prepared);

    [[nodiscard]] const QList<ImportCandidate> &candidates() const { return m_candidates; }
    [[nodiscard]] int count() const { return int(m_candidates.size()); }
    [[nodiscard]] int selectedCount() const { return m_selectedCount; }
    [[nodiscard]] int sectionRevision() const { return m_sectionRevision; }
    // The section keys in display order.
    [[nodiscard]] QStringList sectionKeys() const;

    // The first candidate with the track id; -1 when none.
    [[nodiscard]] qsizetype indexOf(const QUuid &trackID) const;
    // An already-in-library candidate stays unselected. False when nothing changed.
    bool setSelected(qsizetype candidateIndex, bool selected);
    // Every candidate not already in the library.
    void setAllSelected(bool selected);

    Q_INVOKABLE int sectionSelectedCount(const QString &key) const;
    Q_INVOKABLE int sectionSize(const QString &key) const;

Q_SIGNALS:
    void countChanged();
    void selectedCountChanged();
    void sectionCountsChanged();

private:
    struct SectionCount
    {
        int selected = 0;
        int size = 0;
    };

    void applySelection(qsizetype candidateIndex, bool selected);

    QList<ImportCandidate> m_candidates;
    QStringList m_keys;
    QList<qsizetype> m_order;    // row -> candidate
    QList<qsizetype> m_rowOf;    // candidate -> row
    QHash<QUuid, qsizetype> m_firstWithID;
    QHash<QString, SectionCount> m_sections;
    int m_selectedCount = 0;
    int m_sectionRevision = 0;
};

} // namespace zelto
