// The library root's identity: the hidden marker that tells the library's
// folder from an empty mount point whose drive is not connected.
#include "Clock.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryWatch.h"
#include "records/LibraryLog.h"
#include "platform/SafeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace zelto {

namespace {

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1024);
}

QUuid readMarker(const QString &root)
{
    return QUuid::fromString(QString::fromLatin1(readSmall(root + u'/' + Library::rootMarkerName).trimmed()));
}

// Which id the library gave its root, kept beside "library.json".
QString recordPath()
{
    return QFileInfo(Library::libraryURL().toLocalFile()).absolutePath() + QStringLiteral("/.zelto-library-root");
}

struct Record
{
    QUuid id;
    QString root;
};

std::optional<Record> readRecord()
{
    Record record;
    for (const QByteArray &line : readSmall(recordPath()).split('\n')) {
        if (line.startsWith("id "))
            record.id = QUuid::fromString(QString::fromLatin1(line.mid(3)));
        else if (line.startsWith("root "))
            record.root = QString::fromUtf8(line.mid(5));
    }
    if (record.id.isNull() || record.root.isEmpty())
        return std::nullopt;
    return record;
}

void writeRecord(const QUuid &id, const QString &root)
{
    try {
        writeWholeFile(recordPath(), "id " + id.toByteArray(QUuid::WithoutBraces) + "\nroot " + root.toUtf8() + '\n');
    } catch (const Error &e) {
        qCWarning(lcLibrary) << "cannot keep the library root's id:" << e.message();
    }
}

// Whether a track's file lies below a folder, as LibraryOrganizer::liesBelow
// says. A location kept as a clean absolute path (most are) is compared in
// its own UTF-8, so looking over 100,000 tracks at a start makes no text for
// each of them.
class TracksBelow
{
public:
    explicit TracksBelow(const QString &folder) : m_folder(folder)
    {
        const QString clean = QDir::cleanPath(folder);
        m_prefix = (clean.endsWith(u'/') ? clean : clean + u'/').toUtf8();
    }

    bool operator()(const Track &track) const
    {
        const QByteArray &path = track.url.compactPath();
        if (path.isNull())
            return LibraryOrganizer::liesBelow(track.url.toLocalFile(), m_folder);
        if (isClean(path))
            return path.size() > m_prefix.size() && path.startsWith(m_prefix);
        return LibraryOrganizer::liesBelow(QString::fromUtf8(path), m_folder);
    }

private:
    // What QDir::cleanPath leaves as it is: no empty, "." or ".." part and
    // no slash at the end.
    static bool isClean(const QByteArray &path)
    {
        if (!path.startsWith('/') || path.endsWith('/'))
            return false;
        // Each part after a slash: none empty, "." or "..".
        const char *const end = path.constEnd();
        for (const char *at = path.constBegin(); at != end; ++at) {
            if (*at != '/')
                continue;
            const char *const part = at + 1;
            const char *next = part;
            while (next != end && *next != '/')
                ++next;
            const auto length = next - part;
            if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
                return false;
            at = next - 1;
        }
        return true;
    }

    QString m_folder;
    QByteArray m_prefix;
};

// The tracks below the root that are music: not downloaded episodes (the
// files episode records name, and everything below the podcasts folder). A
// download can recreate its folders in an empty mount point, and episode
// files copied there say nothing about where the music is.
QList<const Track *> musicBelow(const QString &root, const QString &podcasts, const RecordList<Track> &tracks,
                                const QSet<QString> &episodeFiles)
{
    const TracksBelow belowRoot(root);
    QList<const Track *> below;
    for (const Track &track : tracks) {
        if (!belowRoot(track))
            continue;
        const QString path = QDir::cleanPath(track.url.toLocalFile());
        if (!LibraryOrganizer::liesBelow(path, podcasts) && !episodeFiles.contains(path))
            below.append(&track);
    }
    return below;
}

struct Sampled
{
    qsizetype present = 0;
    qsizetype sample = 0;
};

// How many of a sample spread over the music tracks below the folder (so a
// large library costs a few dozen lookups) have their file in place.
Sampled sampleLibraryFiles(const QList<const Track *> &music)
{
    constexpr qsizetype kSample = 64;
    Sampled sampled;
    sampled.sample = std::min(kSample, music.size());
    for (qsizetype i = 0; i < sampled.sample; ++i) {
        if (QFileInfo::exists(music[i * music.size() / sampled.sample]->url.toLocalFile()))
            ++sampled.present;
    }
    return sampled;
}

// Whether the folder holds this library's files: most of the sample, and at
// least `few` of them. An empty mount point, or one holding only folders and
// episodes a download made, shows none of them.
bool holdsLibraryFiles(const QList<const Track *> &music, qsizetype few)
{
    const Sampled sampled = sampleLibraryFiles(music);
    return sampled.present > 0 && sampled.present >= few && sampled.present * 2 > sampled.sample;
}

constexpr qsizetype kFewTracks = 3;

// Whether a library that never marked its root may take this folder as its
// root: one that holds its music files, or any folder (made when missing
// and `mayCreate`) for a library with no track below it.
bool mayMarkRoot(const QString &root, const QString &podcasts, const RecordList<Track> &tracks,
                 const QSet<QString> &episodeFiles, bool mayCreate)
{
    const bool anyBelow = std::any_of(tracks.begin(), tracks.end(), TracksBelow(root));
    if (anyBelow) {
        // A small library that never had a marker shows all of its music.
        const QList<const Track *> music = musicBelow(root, podcasts, tracks, episodeFiles);
        return QFileInfo(root).isDir() && holdsLibraryFiles(music, std::min(kFewTracks, music.size()));
    }
    return QFileInfo(root).isDir() || (mayCreate && QDir().mkpath(root));
}

bool writeMarker(const QString &root, const QUuid &id)
{
    try {
        writeWholeFile(root + u'/' + Library::rootMarkerName, id.toByteArray(QUuid::WithoutBraces) + '\n');
        return true;
    } catch (const Error &e) {
        qCWarning(lcLibrary) << "cannot mark the library folder:" << e.message();
        return false;
    }
}

// A marker file that is there but names no library (cut short by a full
// disk, emptied by a tool) says nothing either way.
bool markerNamesALibrary(const QString &root)
{
    return !readMarker(root).isNull();
}

} // namespace

QString Library::RootUnavailableError::message() const
{
    return QStringLiteral("The library folder isn’t available. Is its drive connected?");
}

bool Library::checkRoot()
{
    return examineRoot(false, MarkAgain::no);
}

bool Library::recheckRoot(bool personAsked)
{
    return examineRoot(false, personAsked ? MarkAgain::evenFew : MarkAgain::yes);
}

bool Library::prepareRoot()
{
    return examineRoot(true, MarkAgain::no);
}

bool Library::examineRoot(bool mayCreate, MarkAgain markAgain)
{
    const QString root = QDir::cleanPath(m_rootURL.toLocalFile());
    const auto episodeFiles = [this] {
        QSet<QString> files;
        for (const StoredEpisode &episode : m_episodes) {
            if (!episode.hasLocalURL())
                continue;
            if (const std::optional<QUrl> local = episode.localURL(); local->isLocalFile())
                files.insert(QDir::cleanPath(local->toLocalFile()));
        }
        return files;
    };
    if (m_rootID.isNull()) {
        if (const auto record = readRecord(); record && record->root == root) {
            m_rootID = record->id;
        } else if (const QUuid marker = readMarker(root); !marker.isNull()) {
            // The root names its library: this one's record was lost, or it points here anew.
            m_rootID = marker;
            writeRecord(marker, root);
        } else if (mayMarkRoot(root, podcastsFolder(), m_trackRecords.list(), episodeFiles(), mayCreate)) {
            const QUuid id = newUuid();
            if (writeMarker(root, id)) {
                m_rootID = id;
                writeRecord(id, root);
            }
        }
    }
    // Only at a start or when the person asks: a marker that goes while the
    // library runs may be a folder being deleted, whose files must not go
    // from the library with it.
    const auto holdsItsFiles = [&] {
        const QList<const Track *> music = musicBelow(root, podcastsFolder(), m_trackRecords.list(), episodeFiles());
        // A library of one or two tracks shows too little to be sure by
        // itself; all of them in place is enough when the person asks.
        if (markAgain == MarkAgain::evenFew && !music.isEmpty() && music.size() < kFewTracks) {
            const Sampled sampled = sampleLibraryFiles(music);
            return sampled.present == sampled.sample;
        }
        return holdsLibraryFiles(music, kFewTracks);
    };
    if (markAgain != MarkAgain::no && !m_rootID.isNull() && !markerNamesALibrary(root) && QFileInfo(root).isDir()
        && holdsItsFiles()) {
        // The marker was lost (a backup restored, a copy that skips hidden
        // files) but the library's files are here: this is its folder.
        qCWarning(lcLibrary) << "the library folder" << root << "lost its marker; marking it again";
        writeMarker(root, m_rootID);
    }
    const bool available = !m_rootID.isNull() && readMarker(root) == m_rootID;
    // Without the library's files only the person can say it is the folder.
    const bool adoptable = !available && !markerNamesALibrary(root) && QFileInfo(root).isDir();
    if (available != m_rootAvailable || adoptable != m_rootAdoptable) {
        const bool back = available && !m_rootAvailable;
        m_rootAvailable = available;
        m_rootAdoptable = adoptable;
        Q_EMIT rootAvailableChanged();
        if (back)
            Q_EMIT notice(NoticeKind::libraryFolder, QString());
    }
    if (available)
        m_watch->resumeIfNeeded();
    return available;
}

QString Library::rootFindings() const
{
    const QString root = QDir::cleanPath(m_rootURL.toLocalFile());
    QSet<QString> episodeFiles;
    for (const StoredEpisode &episode : m_episodes) {
        if (!episode.hasLocalURL())
            continue;
        if (const std::optional<QUrl> local = episode.localURL(); local->isLocalFile())
            episodeFiles.insert(QDir::cleanPath(local->toLocalFile()));
    }
    const Sampled sampled = sampleLibraryFiles(musicBelow(root, podcastsFolder(), m_trackRecords.list(), episodeFiles));
    const QString name = QStringLiteral("“%1”").arg(root);
    if (sampled.sample == 0)
        return tr("None of the library’s music is kept in %1.").arg(name);
    if (sampled.present == 0)
        return tr("%1 doesn’t hold the library’s files.").arg(name);
    if (sampled.present == sampled.sample && sampled.sample == 1)
        return tr("%1 holds the library’s files: the one looked for is there.").arg(name);
    if (sampled.present == sampled.sample)
        return tr("%1 holds the library’s files: all %2 looked for are there.")
            .arg(name, QString::number(sampled.sample));
    return tr("%1 holds only some of the library’s files: %2 of %3 looked for.")
        .arg(name, QString::number(sampled.present), QString::number(sampled.sample));
}

bool Library::adoptRoot()
{
    const QString root = QDir::cleanPath(m_rootURL.toLocalFile());
    if (checkRoot() || markerNamesALibrary(root) || !QFileInfo(root).isDir())
        return m_rootAvailable;
    const QUuid id = m_rootID.isNull() ? newUuid() : m_rootID;
    if (writeMarker(root, id)) {
        m_rootID = id;
        writeRecord(id, root);
    }
    return checkRoot();
}

void Library::requireRoot()
{
    if (!prepareRoot())
        throw RootUnavailableError();
}

} // namespace zelto
