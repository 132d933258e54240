/*
 * Turns errno values and network reply codes into lower-case clauses for the window's sentences.
 * fileCause covers the causes a person can act on. systemCause falls back to the system's own
 * strerror text. networkCause lets an HTTP status speak before the reply code. sentence()
 * capitalises a clause and ends it with a full stop, so callers can build longer messages from the
 * clauses and still show one on its own.
 */
#include "ErrorWords.h"

#include <cerrno>
#include <cstring>

namespace zelto::ErrorWords {

bool isDiskFull(int errnoValue)
{
    // Both the device being out of space and the user's quota being used up read as a full disk.
    return errnoValue == ENOSPC || errnoValue == EDQUOT;
}

QString fileCause(int errnoValue)
{
    // Checked before the switch so the two disk-full codes share one wording with isDiskFull().
    if (isDiskFull(errnoValue))
        return QStringLiteral("the disk is full");
    switch (errnoValue) {
    case EACCES:
    case EPERM:
        return QStringLiteral("you don’t have permission");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case ENOENT:
        return QStringLiteral("it is no longer there");
    case ENOTDIR:
        return QStringLiteral("a file is where a folder should be");
    case EISDIR:
        return QStringLiteral("a folder is where a file should be");
    case EEXIST:
    case ENOTEMPTY:
        return QStringLiteral("something of that name is already there");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case EFBIG:
        return QStringLiteral("the file is too large for the disk");
    case EIO:
        return QStringLiteral("the disk couldn’t be read or written; it may be failing or unplugged");
    case ENODEV:
    case ENXIO:
    case ESTALE:
        return QStringLiteral("the drive is no longer connected");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("it is in use");
    case ELOOP:
        return QStringLiteral("it is a link, which is never followed");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("too many files are open; close some programs and try again");
    case ENOMEM:
        return QStringLiteral("the computer is out of memory");
    // Any other number gives an empty clause, which systemCause() treats as "try the system's
    // words".
    default:
        return {};
    }
}

QString systemCause(int errnoValue)
{
    // errno 0 means no failure was recorded, so there is nothing to say.
    if (errnoValue == 0)
        return {};
    const QString cause = fileCause(errnoValue);
    if (!cause.isEmpty())
        return cause;
    const QString words = QString::fromLocal8Bit(std::strerror(errnoValue));
    // The C library returns text starting "Unknown error" for numbers it has no words for. That
    // text is dropped rather than shown.
    if (words.isEmpty() || words.startsWith(QLatin1String("Unknown error")))
        return {};
    // Only the first letter is lowered, so the clause can follow "because" in a sentence; e.g. "No
    // medium found" becomes "no medium found".
    return words.at(0).toLower() + words.mid(1);
}

QString libraryCause(const QString &project, const QString &fileName, const QString &function)
{
    // `function` only picks the wording; its name never appears in the text.
    if (function.isEmpty())
        return QStringLiteral("%1’s library “%2” couldn’t be loaded").arg(project, fileName);
    return QStringLiteral("%1’s library “%2” is a version Halvorine can’t use").arg(project, fileName);
}

QString libraryAdvice(const QString &project)
{
    return QStringLiteral("install %1’s libraries, then try again").arg(project);
}

QString slowAnswerCause()
{
    return QStringLiteral("the server sent its answer too slowly");
}

QString networkCause(QNetworkReply::NetworkError code, int httpStatus)
{
    // Any status but a plain 200 that reaches here is why the answer was refused.
    if (httpStatus > 200)
        return QStringLiteral("the server answered %1").arg(httpStatus);
    // The status check above means the default 0, and a plain 200, come here. For example, 404
    // gives "the server answered 404", while status 0 with TimeoutError gives "the server didn’t
    // answer".
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("the server didn’t answer");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the server refused the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the server couldn’t be found; check the address and your internet connection");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the connection was lost");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("a secure connection to the server couldn’t be made");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("the computer isn’t connected to the internet");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("the proxy server couldn’t be used");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("the server sent it on through too many addresses");
    case QNetworkReply::InsecureRedirectError:
        // Ours: a redirect to an address that is not http(s).
        return QStringLiteral("the server sent it on to an address that isn’t a web address");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return QStringLiteral("the address isn’t a web address");
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("the server’s answer is too large");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("the server’s answer arrived damaged");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("it was stopped");
    // Any code not listed, including content and server errors without a status, reads as an
    // unreadable answer.
    default:
        return QStringLiteral("the server’s answer couldn’t be read");
    }
}

QString sentence(const QString &clause)
{
    // An empty clause stays empty, so a caller whose cause was unknown gets no stray full stop.
    if (clause.isEmpty())
        return clause;
    return clause.at(0).toUpper() + clause.mid(1) + QLatin1Char('.');
}

} // namespace zelto::ErrorWords
