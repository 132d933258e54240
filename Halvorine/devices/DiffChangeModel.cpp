#include "devices/DiffChangeModel.h"

namespace zelto {

std::vector<DiffChangeRow> DiffChangeModel::rowsFor(const SyncDiff &diff)
{
    std::vector<DiffChangeRow> rows;
    const auto removals = [&rows](const QList<QUrl> &urls, const QString &heading, const QString &kind) {
        const QString section = heading.arg(urls.size());
        for (const QUrl &url : urls)
            rows.push_back({kind + url.toLocalFile(), section, url.fileName(), false, false});
    };
    const QString musicAdd = QStringLiteral("Music to Add (%1)").arg(diff.toAdd.size());
    for (const SyncDiff::AddItem &item : diff.toAdd)
        rows.push_back({QStringLiteral("t:") + item.track.id.toString(), musicAdd,
                        item.track.title.isEmpty() ? item.destinationURL.fileName() : item.track.title, true,
                        item.needsTranscode});
    removals(diff.toRemove, QStringLiteral("Music to Remove (%1)"), QStringLiteral("r:"));
    if (diff.podcastChanges) {
        const QString episodeAdd = QStringLiteral("Podcast Episodes to Add (%1)").arg(diff.podcastChanges->toAdd.size());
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
    const int before = count();
    replaceRows(rowsFor(diff));
    if (count() != before)
        Q_EMIT countChanged();
}

void DiffChangeModel::clear()
{
    setDiff({});
}

} // namespace zelto
