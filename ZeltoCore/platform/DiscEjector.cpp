/*
 * Checks a device name, then starts the configured eject program on "/dev/<name>" through a
 * launcher that defaults to a detached QProcess.
 */
#include "platform/DiscEjector.h"

#include "platform/SectorSource.h"

#include <QProcess>

namespace zelto {

DiscEjector::DiscEjector() : DiscEjector(QStringLiteral("eject")) { }

DiscEjector::DiscEjector(QString program, Launcher launcher)
    : m_program(std::move(program)), m_launcher(std::move(launcher))
{
    // An empty launcher passed in by a caller is replaced too, so eject always has something to
    // call.
    if (!m_launcher) {
        m_launcher = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

bool DiscEjector::eject(const QString &bsdName) const
{
    if (!isValidDeviceName(bsdName))
        return false;
    return m_launcher(m_program, {QStringLiteral("/dev/") + bsdName});
}

bool DiscEjector::isValidDeviceName(const QString &bsdName)
{
    return zelto::isValidDeviceName(bsdName);
}

} // namespace zelto
