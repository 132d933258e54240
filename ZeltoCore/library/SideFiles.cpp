#include "library/SideFiles.h"

#include "library/Library.h"
#include "records/LibraryLog.h"

#include <QFile>
#include <QJsonParseError>
#include <QMutex>
#include <QSet>

#include <sys/stat.h>

namespace zelto::SideFiles {

namespace {

QMutex g_mutex;
// Damaged files no copy could be kept of, by path.
QSet<QString> g_unkept;

} // namespace

QJsonDocument parseSalvaging(const QByteArray &data, char closer, bool *damaged)
{
    *damaged = false;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError)
        return document;
    *damaged = true;
    // Cut at the comma before the fault and closed: the entries before it
    // stand. A comma inside a text gives a cut that does not parse; the one
    // before it is tried then, a few times at most.
    constexpr int kTries = 16;
    qsizetype cut = data.lastIndexOf(',', error.offset);
    for (int tries = 0; cut > 0 && tries < kTries; ++tries, cut = data.lastIndexOf(',', cut - 1)) {
        QJsonParseError again{};
        document = QJsonDocument::fromJson(data.left(cut) + closer, &again);
        if (again.error == QJsonParseError::NoError)
            return document;
    }
    return {};
}

void keepDamaged(const QString &path)
{
    const QString copy = Library::keepCopyOfDamaged(path);
    const QMutexLocker lock(&g_mutex);
    if (copy.isEmpty())
        g_unkept.insert(path);
    else
        g_unkept.remove(path);
}

bool mayReplace(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        qCWarning(lcLibrary) << path << "is not a regular file: it is left as it is";
        return false;
    }
    {
        const QMutexLocker lock(&g_mutex);
        if (!g_unkept.contains(path))
            return true;
    }
    keepDamaged(path);
    const QMutexLocker lock(&g_mutex);
    return !g_unkept.contains(path);
}

} // namespace zelto::SideFiles
