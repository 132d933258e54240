#include "rip/CDRipper.h"

#include "ErrorWords.h"
#include "records/LibraryLog.h"
#include "rip/DiscRipStrategy.h"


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

QString RipError::message() const
{
    // The window gets the cause a person can act on, never the system's number.
    const auto withCause = [this](const QString &what) {
        const QString cause = ErrorWords::fileCause(m_errno);
        return cause.isEmpty() ? what + u'.' : what + QStringLiteral(": ") + cause + u'.';
    };
    switch (m_kind) {
    case Kind::deviceOpenFailed:
        return withCause(QStringLiteral("Could not open raw device"));
    case Kind::readFailed:
        return withCause(QStringLiteral("Sector read failed at sector %1").arg(m_sector));
    case Kind::noAudioTracks:
        return QStringLiteral("No audio tracks found on disc");
    case Kind::audioReadFailed:
        return QStringLiteral("Could not decode audio data from disc");
    case Kind::encoderInitFailed:
        return QStringLiteral("FLAC encoder init failed");
    case Kind::encoderWriteFailed:
        return QStringLiteral("FLAC encoder write failed");
    case Kind::discChanged:
        return QStringLiteral("The disc was removed or changed during the rip");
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
