#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zelto {

// Base of every error the system throws. Each error class nests a Kind enum
// and returns from message() a sentence for the window that says what failed
// and, where it helps, what to do; never a type name or a code.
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

// The words for a failure that is none of ours to describe (the C++ library's
// own, such as memory running out); the caller logs what() for the details.
inline QString genericErrorMessage()
{
    return QStringLiteral("Something unexpected went wrong.");
}

} // namespace zelto
