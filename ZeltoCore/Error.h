#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zelto {

// Base of every error the system throws. Each error class nests a Kind enum
// and returns its fixed English text from message().
class Error : public std::exception
{
public:
    Error() = default;
    ~Error() override = default;

    [[nodiscard]] virtual QString message() const = 0;

    const char *what() const noexcept override
    {
        m_what = message().toStdString();
        return m_what.c_str();
    }

private:
    mutable std::string m_what;
};

// The generic description the window shows for errors without a fixed text.
inline QString genericErrorMessage(const QString &domain, int code)
{
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code);
}

} // namespace zelto
