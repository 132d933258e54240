/*
 * Opens a drive or a disc image through libcdio and produces a full table of contents laid out as
 * READ TOC format 2. A drive is asked for the TOC with a raw MMC command. It is asked first for
 * the 4-byte header, to learn the length, and then for the whole TOC. For an image, or a drive
 * that refuses, the TOC is built from libcdio's track list, and an enhanced CD is split into two
 * sessions. Each DiscDevice owns its libcdio handle and destroys it along with itself.
 */
#include "platform/DiscDevice.h"

#include "platform/SectorSource.h"

#include <QFileInfo>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>

#include <algorithm>
#include <vector>

namespace zelto {

namespace {

// The image driver for a path's suffix; DRIVER_UNKNOWN for anything else.
driver_id_t imageDriverFor(const QString &path)
{
    // The suffix is compared case-insensitively, so "ALBUM.CUE" opens with the cue driver.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("cue"))
        return DRIVER_BINCUE;
    if (suffix == QLatin1String("toc"))
        return DRIVER_CDRDAO;
    if (suffix == QLatin1String("nrg"))
        return DRIVER_NRG;
    return DRIVER_UNKNOWN;
}

// The lowest lead-out frame accepted. It is also the floor for a computed first-session lead-out.
constexpr int kLeadInFrames = 150;
// Between a session's lead-out and the first track of the next session:
// lead-out (6750) + lead-in (4500) + pregap (150).
constexpr int kSessionGapFrames = 11400;

void appendDescriptor(QByteArray &toc, int session, int control, int point, int frame)
{
    // Byte 1 puts ADR 1 in the high nibble beside the track's control bits. The last three bytes
    // split the frame count at 75 frames a second, so 4650 becomes 1:02:00.
    const char descriptor[11] = {
        char(session), char(0x10 | (control & 0x0F)), 0, char(point), 0, 0, 0, 0,
        char(frame / (60 * 75)), char((frame / 75) % 60), char(frame % 75),
    };
    toc.append(descriptor, sizeof descriptor);
}

} // namespace

DiscDevice::DiscDevice(CdIo_t *cdio, QString path, bool image)
    : m_cdio(cdio)
    , m_path(std::move(path))
    , m_image(image)
{
}

DiscDevice::~DiscDevice()
{
    if (m_cdio)
        cdio_destroy(m_cdio);
}

std::unique_ptr<DiscDevice> DiscDevice::openDevice(const QString &deviceName)
{
    // The name is checked before it is joined to "/dev/", so no other path can be opened this way.
    if (!isValidDeviceName(deviceName))
        return nullptr;
    return openPath(QStringLiteral("/dev/") + deviceName, DRIVER_DEVICE, false);
}

std::unique_ptr<DiscDevice> DiscDevice::openImage(const QString &imagePath)
{
    const driver_id_t driver = imageDriverFor(imagePath);
    if (driver == DRIVER_UNKNOWN || !QFileInfo(imagePath).isFile())
        return nullptr;
    return openPath(imagePath, driver, true);
}

std::unique_ptr<DiscDevice> DiscDevice::openPath(const QString &path, int driver, bool image)
{
    // libcdio prints warnings (a missing drive, short tracks in a cue sheet)
    // to stderr; failures reach the user as results instead.
    cdio_loglevel_default = CDIO_LOG_ERROR;
    CdIo_t *cdio = cdio_open(QFile::encodeName(path).constData(), driver_id_t(driver));
    if (!cdio)
        return nullptr;
    return std::unique_ptr<DiscDevice>(new DiscDevice(cdio, path, image));
}

QByteArray DiscDevice::readFullTOC() const
{
    if (!m_image) {
        // An empty answer from the drive falls back to the track list instead of failing.
        const QByteArray fromDrive = readFullTOCFromDrive();
        if (!fromDrive.isEmpty())
            return fromDrive;
    }
    return fullTOCFromTrackList();
}

QByteArray DiscDevice::readFullTOCFromDrive() const
{
    auto readToc = [this](unsigned length, QByteArray &into) {
        mmc_cdb_t cdb{};
        CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_TOC);
        cdb.field[1] = 0x02;  // MSF addresses
        cdb.field[2] = 0x02;  // format 2: full TOC
        cdb.field[6] = 0x01;  // from the first session
        CDIO_MMC_SET_READ_LENGTH16(cdb.field, length);
        into = QByteArray(int(length), '\0');
        return mmc_run_cmd(m_cdio, 10000, &cdb, SCSI_MMC_DATA_READ, length, into.data()) == DRIVER_OP_SUCCESS;
    };

    QByteArray header;
    if (!readToc(4, header))
        return {};
    // The length field counts only the bytes after itself, so 0x0030 means 50 bytes in all.
    const unsigned length = (uchar(header[0]) << 8 | uchar(header[1])) + 2u;
    if (length < 4)
        return {};
    QByteArray toc;
    if (!readToc(length, toc))
        return {};
    return toc;
}

QByteArray DiscDevice::fullTOCFromTrackList() const
{
    const track_t first = cdio_get_first_track_num(m_cdio);
    const track_t count = cdio_get_num_tracks(m_cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
        return {};

    struct Entry
    {
        int point;
        int frame;
        bool data;
    };
    std::vector<Entry> entries;
    // Stops at track 99, the highest track number an audio CD holds.
    for (int t = first; t < first + count && t <= 99; ++t) {
        const lba_t lba = cdio_get_track_lba(m_cdio, track_t(t));
        if (lba == CDIO_INVALID_LBA)
            return {};
        entries.push_back({t, int(lba), cdio_get_track_format(m_cdio, track_t(t)) != TRACK_FORMAT_AUDIO});
    }
    const lba_t leadOut = cdio_get_track_lba(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LBA || leadOut < kLeadInFrames)
        return {};

    // Data tracks after the last audio track stand for the second session of
    // an enhanced CD; the audio session then ends where a drive would say.
    auto lastAudio = std::find_if(entries.rbegin(), entries.rend(), [](const Entry &e) { return !e.data; });
    // Example: tracks 1–10 are audio and track 11 is data starting at frame 200000, so the disc
    // counts as enhanced and session 2 starts at 200000. A disc whose last track is audio, or that
    // has no audio at all, stays single-session.
    const bool enhanced = lastAudio != entries.rend() && lastAudio != entries.rbegin();
    const int secondSessionStart = enhanced ? std::prev(lastAudio)->frame : 0;

    QByteArray toc;
    toc.append(4, '\0');
    for (const Entry &entry : entries) {
        const int session = enhanced && entry.frame >= secondSessionStart ? 2 : 1;
        appendDescriptor(toc, session, entry.data ? 0x04 : 0x00, entry.point, entry.frame);
    }
    if (enhanced) {
        // 0xA2 marks a session's lead-out. Here the first session's lead-out goes 11400 frames
        // before the data track, which is 188600 in the example above, and never below frame 151.
        appendDescriptor(toc, 1, 0, 0xA2, std::max(secondSessionStart - kSessionGapFrames, kLeadInFrames + 1));
        appendDescriptor(toc, 2, 0, 0xA2, int(leadOut));
    } else {
        appendDescriptor(toc, 1, 0, 0xA2, int(leadOut));
    }
    // The length leaves out its own two bytes. Bytes 2 and 3 are the first and last session
    // numbers.
    const int length = int(toc.size()) - 2;
    toc[0] = char((length >> 8) & 0xFF);
    toc[1] = char(length & 0xFF);
    toc[2] = 1;
    toc[3] = char(enhanced ? 2 : 1);
    return toc;
}

} // namespace zelto
