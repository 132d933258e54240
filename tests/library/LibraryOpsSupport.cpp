/*
 * Helpers for tests that work with real tagged audio files: copying a fixture into place and
 * writing tags into it with the tag writer, reading a file's current tags into a new Track, and
 * listing track ids.
 */
#include "library/LibraryOpsSupport.h"

#include "support/AudioFixtures.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QDir>
#include <QFileInfo>

namespace zelto::test {

QList<QUuid> idsOf(const QList<Track> &tracks)
{
    QList<QUuid> ids;
    for (const Track &t : tracks)
        ids.append(t.id);
    return ids;
}

Track trackReadFrom(const QString &path)
{
    // Pictures are skipped. If the read fails, the track carries only its new id and url.
    const auto read = TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip);
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(path);
    if (!read)
        return t;
    t.title = read->title;
    t.artist = read->artist;
    t.albumArtist = read->albumArtist;
    t.album = read->album;
    t.trackNumber = read->trackNumber;
    t.duration = read->duration;
    return t;
}

void retag(const QString &path, const Tags &tags)
{
    // The track exists only to be handed to TagWriter::write; albumArtist is set to the artist.
    Track track;
    // As an import would: the file carries an identity of its own.
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(path);
    track.title = tags.title;
    track.artist = tags.artist;
    track.albumArtist = tags.artist;
    track.album = tags.album;
    track.trackNumber = tags.trackNumber;
    track.discNumber = tags.discNumber;
    track.externalID = tags.externalID;
    TagWriter::write(track);
}

QString writeTaggedFile(const QString &root, const QString &relative, const Tags &tags)
{
    const QFileInfo target(QDir(root).filePath(relative));
    // The fixture is chosen by the lowercased suffix. For example, "A/b.MP3" copies tiny.mp3 into
    // root/A under the name b.MP3.
    const QString path = copyFixture(QStringLiteral("tiny.") + target.suffix().toLower(), target.path(), target.fileName());
    retag(path, tags);
    return path;
}

} // namespace zelto::test
