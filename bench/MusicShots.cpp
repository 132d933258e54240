/*
 * Builds material for music screenshots: coverJPEG paints a cover that differs with its number,
 * writeCovers turns the first track of every second album into a tagged FLAC copy carrying such a
 * cover, and showSongsSorted later puts each music view on its song table sorted by artist.
 */
#include "MusicShots.h"

#include "music/TrackTableModel.h"
#include "tags/TagWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QTimer>

namespace zelto::bench {

QByteArray coverJPEG(int n, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, side, side);
    gradient.setColorAt(0, QColor::fromHsv(n * 47 % 360, 150, 220));
    gradient.setColorAt(1, QColor::fromHsv((n * 47 + 80) % 360, 200, 120));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 160), 6));
    // The ring's radius steps with n % 5 from 3/20 to 7/20 of the side: n = 2 and side = 400 give
    // 400 * 5 / 20 = 100 pixels.
    const int radius = side * (3 + n % 5) / 20;
    painter.drawEllipse(QPoint(side / 2, side / 2), radius, radius);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

void writeCovers(QList<Track> &tracks, const QString &root, const QString &fixture)
{
    const QString folder = root + QStringLiteral("/Covers");
    QDir().mkpath(folder);
    QString lastAlbum;
    int album = -1;
    // Albums are counted by runs of equal album names, so an album met again after another counts
    // anew; with albums A, A, B, C, A gets 0.flac, B is skipped and C gets 2.flac.
    for (Track &track : tracks) {
        if (track.album == lastAlbum && album >= 0)
            continue;
        lastAlbum = track.album;
        if (++album % 2 != 0)
            continue;
        const QString path = folder + QStringLiteral("/%1.flac").arg(album);
        QFile::copy(fixture, path);
        // Owner write access lets the tag writes below change the copy whatever mode QFile::copy
        // carried over from the fixture.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        track.url = QUrl::fromLocalFile(path);
        TagWriter::write(track);
        // The tags never carry the picture: it goes in on its own.
        TagWriter::writeArtwork(coverJPEG(album), QStringLiteral("image/jpeg"), track.url);
    }
}

void showSongsSorted()
{
    // Runs once, half a second later, and sees only the windows open at that moment.
    QTimer::singleShot(500, [] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            QObject *music = quick ? quick->findChild<QObject *>(QStringLiteral("musicView")) : nullptr;
            if (!music)
                continue;
            music->setProperty("viewMode", 0);
            if (auto *model = music->property("tracks").value<TrackTableModel *>())
                model->setSortOrder({TrackSortColumn::artist, true});
        }
    });
}

} // namespace zelto::bench
