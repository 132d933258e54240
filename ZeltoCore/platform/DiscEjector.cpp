#include "platform/DiscEjector.h"

#include <QProcess>

namespace zelto {

DiscEjector::DiscEjector() : DiscEjector(QStringLiteral("eject")) { }

DiscEjector::DiscEjector(QString program, Launcher launcher)
    : m_program(std::move(program)), m_launcher(std::move(launcher))
{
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
    // Checked by hand: a regular expression's "$" would also accept a name
    // ending in a line break.
    if (bsdName.isEmpty())
        return false;
    for (const QChar c : bsdName) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace zelto
