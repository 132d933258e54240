/*
 * Small file helpers for tests. Fixture reads come from the compiled-in ZELTO_FIXTURES_DIR and
 * abort the run through qFatal when a fixture is missing. fileBytes and writeFileBytes report
 * failure with an empty result or false instead.
 */
#include "support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelto::test {

QByteArray fixtureBytes(const QString &name)
{
    QFile file(QStringLiteral(ZELTO_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QString copyFixture(const QString &name, const QString &folder, const QString &newName)
{
    // Creates the target folder first. A failed mkpath shows up only as the open below failing.
    QDir().mkpath(folder);
    const QString target = QDir(folder).absoluteFilePath(newName.isEmpty() ? name : newName);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(fixtureBytes(name)) < 0)
        qFatal("cannot copy fixture %s", qPrintable(name));
    return target;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace zelto::test
