#pragma once

#include "music/AlbumGroupModel.h"
#include "rip/CDRipController.h"
#include "shell/WindowState.h"
#include "library/Library.h"
#include "support/TempAppData.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace zelto::test {

// A library track without a file; album artist and year as given.
inline Track musicTrack(const QString &title, const QString &artist = {}, const QString &album = {},
                        std::optional<qint64> disc = {}, std::optional<qint64> number = {})
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(QStringLiteral("/music/") + t.id.toString(QUuid::WithoutBraces) + ".flac");
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.discNumber = disc;
    t.trackNumber = number;
    return t;
}

// What a tile of the albums grid shows: its id, artist, album, year, track
// count and cover track, in that order.
inline QStringList tileFields(const AlbumGroupModel &albums, int row)
{
    const QModelIndex at = albums.index(row);
    QStringList fields;
    for (int role : {int(AlbumGroupModel::GroupIdRole), int(AlbumGroupModel::ArtistRole),
                     int(AlbumGroupModel::AlbumRole), int(AlbumGroupModel::YearRole),
                     int(AlbumGroupModel::TrackCountRole), int(AlbumGroupModel::FirstTrackIdRole)})
        fields.append(albums.data(at, role).toString());
    return fields;
}

// A library in a temporary folder and a window state without the application.
struct MusicLibrary
{
    TempAppData appData;
    Library library{QUrl::fromLocalFile(appData.path(QStringLiteral("Music")))};
    WindowState window{nullptr, std::make_unique<CDRipController>()};
};

// What a view holds of a list model: one role's value per row, kept only
// through the model's signals, as a view's delegates are. A row whose model
// data changed without a signal shows up as a difference against `now()`.
class ViewMirror
{
public:
    ViewMirror(const QAbstractItemModel &model, int role) : m_model(model), m_role(role)
    {
        m_rows = now();
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this](const QModelIndex &, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 m_rows.insert(row, value(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex &, int first, int last) { m_rows.remove(first, last - first + 1); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &m_context, [this] { m_rows = now(); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 m_rows[row] = value(row);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { m_rows = now(); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &m_context, [this] { m_rows = now(); });
    }

    [[nodiscard]] const QStringList &shown() const { return m_rows; }
    [[nodiscard]] QStringList now() const
    {
        QStringList rows;
        for (int row = 0; row < m_model.rowCount(); ++row)
            rows.append(value(row));
        return rows;
    }

private:
    [[nodiscard]] QString value(int row) const { return m_model.data(m_model.index(row, 0), m_role).toString(); }

    const QAbstractItemModel &m_model;
    int m_role;
    QObject m_context;
    QStringList m_rows;
};

} // namespace zelto::test
