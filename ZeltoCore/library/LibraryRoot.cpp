// The library root's identity: the hidden marker that tells the library's
// folder from an empty mount point whose drive is not connected.
#include "Clock.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "platform/SafeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Whether a library that never marked its root may take this folder as its
// root: one with a track below it whose file exists, or any folder (made
// when missing and `mayCreate`) for a library with no track below it. A drive that is not
// mounted shows none of its files.
bool mayMarkRoot(const QString &root, const RecordList<Track> &tracks, bool mayCreate)
{
    bool anyBelow = false;
    for (const Track &track : tracks) {
        const QString path = track.url.toLocalFile();
        if (!LibraryOrganizer::liesBelow(path, root))
            continue;
        if (QFileInfo::exists(path))
            return QFileInfo(root).isDir();
        anyBelow = true;
    }
    return !anyBelow && (QFileInfo(root).isDir() || (mayCreate && QDir().mkpath(root)));
}

// Whether the folder holds this library's files: most of the tracks below
// it (a sample spread over them, so a large library costs a few dozen
// lookups) have their file in place. An empty mount point, or one holding
// only folders a download made, shows none of them.
bool holdsLibraryFiles(const QString &root, const RecordList<Track> &tracks)
{
    QList<const Track *> below;
    for (const Track &track : tracks) {
        if (LibraryOrganizer::liesBelow(track.url.toLocalFile(), root))
            below.append(&track);
    }
    if (below.isEmpty())
        return false;
    constexpr qsizetype kSample = 64;
    const qsizetype sample = std::min(kSample, below.size());
    qsizetype present = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        if (QFileInfo::exists(below[i * below.size() / sample]->url.toLocalFile()))
            ++present;
    }
    return present * 2 > sample;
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
    return examineRoot(false, false);
}

bool Library::recheckRoot()
{
    return examineRoot(false, true);
}

bool Library::prepareRoot()
{
    return examineRoot(true, false);
}

bool Library::examineRoot(bool mayCreate, bool mayMarkAgain)
{
    const QString root = QDir::cleanPath(m_rootURL.toLocalFile());
    if (m_rootID.isNull()) {
        if (const auto record = readRecord(); record && record->root == root) {
            m_rootID = record->id;
        } else if (const QUuid marker = readMarker(root); !marker.isNull()) {
            // The root names its library: this one's record was lost, or it points here anew.
            m_rootID = marker;
            writeRecord(marker, root);
        } else if (mayMarkRoot(root, m_trackRecords.list(), mayCreate)) {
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
    if (mayMarkAgain && !m_rootID.isNull() && !markerNamesALibrary(root) && QFileInfo(root).isDir()
        && holdsLibraryFiles(root, m_trackRecords.list())) {
        // The marker was lost (a backup restored, a copy that skips hidden
        // files) but the library's files are here: this is its folder.
        qCWarning(lcLibrary) << "the library folder" << root << "lost its marker; marking it again";
        writeMarker(root, m_rootID);
    }
    const bool available = !m_rootID.isNull() && readMarker(root) == m_rootID;
    // Without the library's files only the person can say it is the folder.
    const bool adoptable = !available && !markerNamesALibrary(root) && QFileInfo(root).isDir();
    if (available != m_rootAvailable || adoptable != m_rootAdoptable) {
        m_rootAvailable = available;
        m_rootAdoptable = adoptable;
        Q_EMIT rootAvailableChanged();
    }
    return available;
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
