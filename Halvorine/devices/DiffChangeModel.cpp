/*
 * Turns a sync diff into the rows of a sectioned change list and shows them through
 * KeyedListModel. setDiff builds the rows, and their difference from the model's target rows, on
 * the pool. The continuation then plays that change on the model's thread. A generation counter,
 * raised by each setDiff and clear, drops results that a later call has overtaken. countChanged
 * fires only once a played change has left the count different.
 */
#include "devices/DiffChangeModel.h"

#include "Concurrency.h"

#include <QtConcurrent/QtConcurrentRun>

namespace zelto {

std::vector<DiffChangeRow> DiffChangeModel::rowsFor(const SyncDiff &diff)
{
    std::vector<DiffChangeRow> rows;
    // Each removal row's id is its kind prefix plus the local path. The text is the file name, and
    // the heading carries the list's size, e.g. "Music to Remove (2)".
    const auto removals = [&rows](const QList<QUrl> &urls, const QString &heading, const QString &kind) {
        const QString section = heading.arg(urls.size());
        for (const QUrl &url : urls)
            rows.push_back({kind + url.toLocalFile(), section, url.fileName(), false, false});
    };
    // Every row of a section carries the same heading with its count. A list with no entries adds
    // no rows, so its section never appears.
    const QString musicAdd = QStringLiteral("Music to Add (%1)").arg(diff.toAdd.size());
    for (const SyncDiff::AddItem &item : diff.toAdd)
        rows.push_back({QStringLiteral("t:") + item.track.id.toString(), musicAdd,
                        item.track.title.isEmpty() ? item.destinationURL.fileName() : item.track.title, true,
                        item.needsTranscode});
    removals(diff.toRemove, QStringLiteral("Music to Remove (%1)"), QStringLiteral("r:"));
    if (diff.podcastChanges) {
        const QString episodeAdd = QStringLiteral("Podcast Episodes to Add (%1)").arg(diff.podcastChanges->toAdd.size());
        // Episode rows are keyed by episode id, and an untitled episode shows as "Episode".
        for (const auto &[podcast, episode] : diff.podcastChanges->toAdd)
            rows.push_back({QStringLiteral("e:") + episode.id.toString(), episodeAdd,
                            episode.title.isEmpty() ? QStringLiteral("Episode") : episode.title, true, false});
        removals(diff.podcastChanges->toRemove, QStringLiteral("Podcast Episodes to Remove (%1)"),
                 QStringLiteral("p:"));
    }
    return rows;
}

QVariant DiffChangeModel::data(const QModelIndex &index, int role) const
{
    const DiffChangeRow *row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case SectionRole:
        return row->section;
    case TextRole:
    case Qt::DisplayRole:
        return row->text;
    case AddsRole:
        return row->adds;
    case TranscodesRole:
        return row->transcodes;
    default:
        return {};
    }
}

QHash<int, QByteArray> DiffChangeModel::roleNames() const
{
    return {{SectionRole, "section"}, {TextRole, "text"}, {AddsRole, "adds"}, {TranscodesRole, "transcodes"}};
}

void DiffChangeModel::setDiff(const SyncDiff &diff)
{
    // The value captured here is checked again when the rows come back. A later setDiff or clear
    // raises it, and that marks this result as stale.
    const quint64 generation = ++m_generation;
    m_preparing = true;
    // Only the lists the rows are made of go along; they are shared, not copied.
    SyncDiff lists;
    lists.toAdd = diff.toAdd;
    lists.toRemove = diff.toRemove;
    lists.podcastChanges = diff.podcastChanges;
    QFuture<std::shared_ptr<Change>> preparing
        = QtConcurrent::run(userInitiatedPool(), [base = targetRows(), lists = std::move(lists)] {
              return std::make_shared<Change>(diffRows(base, rowsFor(lists)));
          });
    // The continuation runs on this object's thread. A stale result leaves m_preparing as the
    // newer call set it.
    preparing.then(this, [this, generation](std::shared_ptr<Change> change) {
        // Made against the rows a later diff or clear() replaced.
        if (generation != m_generation) {
            releaseOnPool(std::move(*change));
            return;
        }
        m_preparing = false;
        takeChange(std::move(*change));
    });
}

void DiffChangeModel::clear()
{
    // Raising the generation drops any diff still being made into rows.
    ++m_generation;
    m_preparing = false;
    removeAllRows();
}

void DiffChangeModel::changePlayed()
{
    // This is called once per finished change rather than per step, so countChanged fires only
    // when the count shown has moved.
    if (count() == m_shownCount)
        return;
    m_shownCount = count();
    Q_EMIT countChanged();
}

} // namespace zelto
