/*
 * Drives the sheet that re-fetches one album's tags from a chosen release. open() stores the album
 * group, clears the candidates and the selection, and starts an asynchronous search through the
 * library; the results fill ReleaseCandidateModel, and the first one is preselected. apply()
 * starts runApply, which re-fetches the album against the selected release and reports the outcome
 * through finished. m_sheetGeneration rises on each open and close, so late results meant for an
 * earlier sheet are dropped. m_searchGeneration keeps only the newest search, and m_applying
 * counts the applies still running.
 */
#include "music/AlbumRefetchController.h"

#include "Error.h"
#include "metadata/ServiceReach.h"
#include "records/LibraryLog.h"

namespace zelto {

namespace {

// Turns a failure into text for the sheet. An unreachable service gets its own message, the
// program's Error gives its message, and anything else is logged and shown as the generic text.
QString errorText(const std::exception &error)
{
    if (ServiceReach::cannotReach(error))
        return ServiceReach::musicBrainzUnreachableMessage();
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    qCWarning(lcLibrary) << "album re-fetch failed:" << error.what();
    return genericErrorMessage();
}

} // namespace

int ReleaseCandidateModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_candidates.size());
}

QVariant ReleaseCandidateModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // checkIndex above keeps the row in range, so the cast and indexing are in bounds.
    const ReleaseCandidate &candidate = m_candidates[size_t(index.row())];
    switch (role) {
    case IdRole:
        return candidate.id;
    case LabelRole:
    case Qt::DisplayRole:
        return AlbumRefetchController::candidateLabel(candidate);
    default:
        return {};
    }
}

QHash<int, QByteArray> ReleaseCandidateModel::roleNames() const
{
    return {{IdRole, "candidateID"}, {LabelRole, "label"}};
}

void ReleaseCandidateModel::setCandidates(std::vector<ReleaseCandidate> candidates)
{
    // An equal list changes nothing, so the view keeps its rows and its current item.
    if (candidates == m_candidates)
        return;
    // Replacement is remove-all and then insert-all, and each empty side is skipped, since a range
    // ending at -1 is not a valid row range. For example, going from 3 candidates to 2 removes
    // rows 0..2 and then inserts rows 0..1.
    if (!m_candidates.empty()) {
        beginRemoveRows({}, 0, int(m_candidates.size()) - 1);
        m_candidates.clear();
        endRemoveRows();
    }
    if (!candidates.empty()) {
        beginInsertRows({}, 0, int(candidates.size()) - 1);
        m_candidates = std::move(candidates);
        endInsertRows();
    }
}

AlbumRefetchController::AlbumRefetchController(QObject *parent) : QObject(parent) { }

AlbumRefetchController::~AlbumRefetchController() = default;

void AlbumRefetchController::setLibrary(Library *library)
{
    if (m_library == library)
        return;
    m_library = library;
    Q_EMIT libraryChanged();
}

QString AlbumRefetchController::subtitle() const
{
    // An album without a name is called what the music screens call it.
    const QString album = m_group.album.isEmpty() ? QStringLiteral("Unknown Album") : m_group.album;
    const QString artist = m_group.artist.isEmpty() ? QStringLiteral("Unknown Artist") : m_group.artist;
    // For example, an empty album by the artist X reads as "Unknown Album" by X.
    return u'"' + album + QStringLiteral("\" by ") + artist;
}

QString AlbumRefetchController::note() const
{
    return QStringLiteral("Overwrites title, artist, year, track numbers, disc numbers, and artwork for all %1 "
                          "tracks in this album. This can't be undone.")
        .arg(trackCount());
}

void AlbumRefetchController::setSelectedID(std::optional<QString> id)
{
    if (id == m_selectedID)
        return;
    m_selectedID = std::move(id);
    Q_EMIT selectedIDChanged();
}

void AlbumRefetchController::setSelectedIDText(const QString &id)
{
    // Empty text from QML means no selection.
    setSelectedID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void AlbumRefetchController::setSearching(bool searching)
{
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT stateChanged();
}

void AlbumRefetchController::open(AlbumGroup group)
{
    // Raising the generation makes a search still running for the previous sheet drop its result.
    // An apply started there will also not dismiss this sheet.
    ++m_sheetGeneration;
    m_group = std::move(group);
    m_candidates.setCandidates({});
    setSelectedID(std::nullopt);
    m_searchError.reset();
    // Set directly rather than through setSearching, because stateChanged is emitted below in any
    // case.
    m_isSearching = true;
    Q_EMIT groupChanged();
    Q_EMIT stateChanged();
    // The returned task is not awaited: it runs to its first suspension, and the rest resumes when
    // the library answers.
    search();
}

void AlbumRefetchController::open(const QVariant &group)
{
    open(group.value<AlbumGroup>());
}

void AlbumRefetchController::close()
{
    // Only the generation moves: a running search then discards its result, and a running apply
    // will not ask to dismiss.
    ++m_sheetGeneration;
}

void AlbumRefetchController::retry()
{
    m_searchError.reset();
    m_isSearching = true;
    Q_EMIT stateChanged();
    search();
}

QCoro::Task<> AlbumRefetchController::search()
{
    // The QPointer lets the code after co_await tell whether the controller was destroyed in the
    // meantime.
    QPointer self(this);
    const quint64 sheet = m_sheetGeneration;
    const quint64 generation = ++m_searchGeneration;
    std::optional<QString> hint;
    // The hint is the release group id of the first track that has one, or none.
    for (const Track &track : std::as_const(m_group.tracks)) {
        if (track.releaseGroupMBID) {
            hint = track.releaseGroupMBID;
            break;
        }
    }
    if (!m_library) {
        // The error is set before setSearching(false), so the stateChanged that call emits already
        // carries it.
        m_searchError = QStringLiteral("No library is open.");
        setSearching(false);
        co_return;
    }

    // found stays empty when the search throws, which tells a failure apart from an empty list of
    // candidates.
    std::optional<std::vector<ReleaseCandidate>> found;
    QString failure;
    try {
        QCoro::Task<std::vector<ReleaseCandidate>> searching =
            m_library->searchReleaseCandidates(m_group.artist, m_group.album, hint);
        found = co_await std::move(searching);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // A closed sheet, or a newer search, leaves no trace.
    if (!self || sheet != m_sheetGeneration || generation != m_searchGeneration)
        co_return;
    if (found) {
        // The first candidate's id is taken before the list is moved into the model; an empty
        // result selects nothing.
        std::optional<QString> first = found->empty() ? std::nullopt : std::optional<QString>(found->front().id);
        m_candidates.setCandidates(std::move(*found));
        setSelectedID(std::move(first));
    } else {
        m_searchError = failure;
    }
    m_isSearching = false;
    Q_EMIT stateChanged();
}

bool AlbumRefetchController::apply()
{
    // Returns false without a selection, with an apply running, or without a library, so the
    // caller knows nothing started.
    if (!m_selectedID || isApplying() || !m_library)
        return false;
    ++m_applying;
    Q_EMIT stateChanged();
    Q_EMIT selectedIDChanged();
    // tracks is a by-value parameter, so the task keeps its own list even after a later open
    // replaces m_group.
    runApply(m_group.tracks, *m_selectedID);
    return true;
}

QCoro::Task<> AlbumRefetchController::runApply(QList<Track> tracks, QString releaseID)
{
    QPointer self(this);
    const quint64 sheet = m_sheetGeneration;
    QString message;
    try {
        QCoro::Task<Library::AlbumRefetchSummary> refetching = m_library->refetchAlbum(std::move(tracks), releaseID);
        const Library::AlbumRefetchSummary summary = co_await std::move(refetching);
        message = resultMessage(summary);
    } catch (const std::exception &error) {
        message = QStringLiteral("Re-fetch failed: ") + errorText(error);
    }
    // If the controller is gone, nothing is emitted and m_applying is left alone.
    if (!self)
        co_return;
    // The result is reported even when another sheet has opened since the apply started.
    Q_EMIT finished(message);
    // Only the sheet that asked closes: one opened since stays.
    if (sheet == m_sheetGeneration)
        Q_EMIT dismissRequested();
    --m_applying;
    Q_EMIT stateChanged();
    Q_EMIT selectedIDChanged();
}

QString AlbumRefetchController::candidateLabel(const ReleaseCandidate &candidate)
{
    QString label = candidate.title + QStringLiteral(" — ") + candidate.artist;
    if (candidate.year)
        label += QStringLiteral(" (%1)").arg(*candidate.year);
    if (candidate.disambiguation && !candidate.disambiguation->isEmpty())
        label += QStringLiteral(" · ") + *candidate.disambiguation;
    if (!candidate.discTrackCounts.empty()) {
        // With a per-disc breakdown, each disc is listed with a 1-based number, for example " · 2
        // discs (CD1: 12, CD2: 10)".
        if (candidate.discCount() != 1) {
            QStringList discs;
            for (size_t i = 0; i < candidate.discTrackCounts.size(); ++i)
                discs.append(QStringLiteral("CD%1: %2").arg(i + 1).arg(candidate.discTrackCounts[i]));
            label += QStringLiteral(" · %1 discs (%2)").arg(QString::number(candidate.discCount()), discs.join(QStringLiteral(", ")));
        } else {
            label += QStringLiteral(" · %1 tracks").arg(candidate.totalTracks());
        }
    }
    return label;
}

QString AlbumRefetchController::resultMessage(const Library::AlbumRefetchSummary &summary)
{
    const int m = summary.matchedCount;
    const int t = summary.totalCount;
    // For example, 8 matched of 10 gives "Updated 8 of 10 tracks — 2 unmatched.", and 1 of 1 gives
    // "Updated 1 track."
    QString message = m != t ? QStringLiteral("Updated %1 of %2 tracks — %3 unmatched.").arg(m).arg(t).arg(t - m)
                             : QStringLiteral("Updated %1 track%2.").arg(m).arg(m == 1 ? QString() : QStringLiteral("s"));
    if (!summary.artworkFetched)
        message += QStringLiteral(" Artwork wasn't available for this release.");
    return message;
}

} // namespace zelto
