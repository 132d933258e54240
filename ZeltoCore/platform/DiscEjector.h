#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zelto {

// Ejects a disc by starting `eject /dev/<name>` without waiting for it. The
// arguments go to the program as a list; no shell sees them.
class DiscEjector
{
public:
    // Starts a program detached; false when it could not be started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    // The system's "eject", started with QProcess::startDetached.
    DiscEjector();
    // Tests pass their own program or a launcher that records the call.
    explicit DiscEjector(QString program, Launcher launcher = {});

    // Returns at once. A name that is not a plain kernel device name
    // (letters, digits, "_") starts nothing; a failed start is not reported
    // beyond the result.
    bool eject(const QString &bsdName) const;

    [[nodiscard]] const QString &program() const { return m_program; }

    // Only these names become "/dev/<name>".
    [[nodiscard]] static bool isValidDeviceName(const QString &bsdName);

private:
    QString m_program;
    Launcher m_launcher;
};

} // namespace zelto
