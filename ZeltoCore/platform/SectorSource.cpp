#include "platform/SectorSource.h"


#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

class CdioSectorDevice : public SectorDevice
{
public:
    explicit CdioSectorDevice(CdIo_t *cdio) : m_cdio(cdio) { }
    ~CdioSectorDevice() override { cdio_destroy(m_cdio); }
    CdioSectorDevice(const CdioSectorDevice &) = delete;
    CdioSectorDevice &operator=(const CdioSectorDevice &) = delete;

    int readSector(qint32 frame, char *buffer) override
    {
        if (frame < kLeadInFrames)
            return EINVAL;
        errno = 0;
        const auto rc = cdio_read_audio_sector(m_cdio, buffer, lsn_t(frame - kLeadInFrames));
        if (rc == DRIVER_OP_SUCCESS)
            return 0;
        return errno != 0 ? errno : EIO;
    }

private:
    CdIo_t *m_cdio;
};

void quietCdioLogging()
{
    // libcdio prints warnings (short tracks in a cue sheet, failed reads) to
    // stderr by default; errors reach the user as results, not as logs.
    static const bool once = [] {
        cdio_loglevel_default = CDIO_LOG_ERROR;
        return true;
    }();
    (void)once;
}

} // namespace

bool isValidDeviceName(const QString &deviceName)
{
    // Checked by hand: a regular expression's "$" would also accept a name
    // ending in a line break.
    if (deviceName.isEmpty())
        return false;
    for (const QChar c : deviceName) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

CdioSectorSource::CdioSectorSource() : CdioSectorSource(&CdioSectorSource::devicePath) { }

CdioSectorSource::CdioSectorSource(PathResolver resolver) : m_resolver(std::move(resolver)) { }

QString CdioSectorSource::devicePath(const QString &deviceName)
{
    return QStringLiteral("/dev/") + deviceName;
}

SectorSource::OpenResult CdioSectorSource::open(const QString &deviceName)
{
    if (!isValidDeviceName(deviceName))
        return {nullptr, ENODEV};
    quietCdioLogging();
    const QString path = m_resolver(deviceName);
    const QByteArray nativePath = path.toLocal8Bit();

    // libcdio does not report why an open failed; a plain open first gives
    // the errno the user sees.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, errno};
    ::close(fd);

    const driver_id_t driver = path.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive) ? DRIVER_BINCUE : DRIVER_LINUX;
    errno = 0;
    CdIo_t *cdio = cdio_open(nativePath.constData(), driver);
    if (!cdio)
        return {nullptr, errno != 0 ? errno : EIO};
    return {std::make_unique<CdioSectorDevice>(cdio), 0};
}

} // namespace zelto
