#include "stores/StoreCheck.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

namespace zelto::StoreCheck {

QString program()
{
    if (programOverride)
        return *programOverride;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/halvorine-store-check");
}

quint64 memoryBound(qint64 size)
{
    return (quint64(1) << 30) + 16 * quint64(std::max<qint64>(size, 0));
}

Result run(const QString &storeName, const QString &path)
{
    QProcess check;
    check.setProgram(program());
    check.setArguments({storeName, path});
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.setStandardInputFile(QProcess::nullDevice());
    const rlim_t bound = rlim_t(memoryBound(QFileInfo(path).size()));
    // Only a system call between fork and exec.
    check.setChildProcessModifier([bound] {
        const rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_DATA, &limit);
    });
    check.start();
    if (!check.waitForStarted(30000))
        return {Outcome::notRun, QStringLiteral("cannot start %1: %2").arg(check.program(), check.errorString())};
    const auto said = [&check] { return QString::fromLocal8Bit(check.readAll().left(2000)).trimmed(); };
    if (!check.waitForFinished(int(std::min<qint64>(timeout.count(), INT_MAX)))) {
        check.kill();
        check.waitForFinished(10000);
        return {Outcome::unfinished, QStringLiteral("the check did not finish in %1 ms").arg(timeout.count())};
    }
    if (check.exitStatus() == QProcess::CrashExit)
        return {Outcome::fails, QStringLiteral("the check crashed (%1)").arg(said())};
    if (check.exitCode() == 0)
        return {Outcome::decodes, said()};
    return {Outcome::fails, said()};
}

} // namespace zelto::StoreCheck
