#include "rip/CDRipper.h"

#include "ErrorWords.h"
#include "records/LibraryLog.h"
#include "rip/DiscRipStrategy.h"

#include <cerrno>


namespace zelto::CDRipper {

RipError RipError::deviceOpenFailed(int errnoValue)
{
    RipError error(Kind::deviceOpenFailed);
    error.m_errno = errnoValue;
    return error;
}

RipError RipError::readFailed(int errnoValue, qint64 sector)
{
    RipError error(Kind::readFailed);
    error.m_errno = errnoValue;
    error.m_sector = sector;
    return error;
}

RipError RipError::encoderInitFailed(QString cause, int errnoValue)
{
    RipError error(Kind::encoderInitFailed);
    error.m_cause = std::move(cause);
    error.m_errno = errnoValue;
    return error;
}

RipError RipError::encoderWriteFailed(QString cause, int errnoValue)
{
    RipError error(Kind::encoderWriteFailed);
    error.m_cause = std::move(cause);
    error.m_errno = errnoValue;
    return error;
}

namespace {

// What a drive's errno means to a person; a file's causes otherwise, and
// the system's own words for the rest.
QString driveCause(int errnoValue)
{
    switch (errnoValue) {
    case ENOMEDIUM:
        return QStringLiteral("there is no disc in the drive");
    case EMEDIUMTYPE:
        return QStringLiteral("the drive can’t read the disc in it");
    case EAGAIN:
    case EBUSY:
        return QStringLiteral("the drive is busy; try again in a moment");
    case EINVAL:
        return QStringLiteral("the drive doesn’t accept raw reads; try the “CDDA Filesystem (AIFF)” method");
    default:
        break;
    }
    return ErrorWords::systemCause(errnoValue);
}

QString withCause(const QString &what, const QString &cause)
{
    return cause.isEmpty() ? what + u'.' : what + QStringLiteral(": ") + cause + u'.';
}

} // namespace

QString RipError::message() const
{
    // The window gets the cause a person can act on, never the system's number.
    switch (m_kind) {
    case Kind::deviceOpenFailed:
        return withCause(QStringLiteral("Could not open raw device"), driveCause(m_errno));
    case Kind::readFailed:
        return withCause(QStringLiteral("Sector read failed at sector %1").arg(m_sector), driveCause(m_errno));
    case Kind::noAudioTracks:
        return QStringLiteral("No audio tracks were found on the disc.");
    case Kind::audioReadFailed:
        return QStringLiteral("The audio on the disc couldn’t be decoded.");
    case Kind::encoderInitFailed:
        return withCause(QStringLiteral("The FLAC file couldn’t be created"), m_cause);
    case Kind::encoderWriteFailed:
        return withCause(QStringLiteral("The FLAC file couldn’t be written"), m_cause);
    case Kind::discChanged:
        return QStringLiteral("The disc was removed or changed during the rip.");
    }
    return {};
}

QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                      std::shared_ptr<const DiscRipStrategy> strategy, ProgressCallback onProgress)
{
    auto ripping = strategy->ripAllTracks(std::move(bsdName), std::move(toc), std::move(destination),
                                          std::move(onProgress));
    co_return co_await ripping;
}

QString trackFileName(qint64 trackIndex, const QString &suffix)
{
    return QString::asprintf("track%02lld", static_cast<long long>(trackIndex + 1)) + suffix;
}

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        qCWarning(lcLibrary) << "rip failed:" << e.what();
        return genericErrorMessage();
    } catch (...) {
        return genericErrorMessage();
    }
}

} // namespace zelto::CDRipper
