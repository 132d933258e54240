#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace zelto {

// One open handle on a CD for raw CD-DA reads.
class SectorDevice
{
public:
    static constexpr int kSectorBytes = 2352;
    static constexpr int kLeadInFrames = 150;

    virtual ~SectorDevice() = default;

    // Reads the 2352-byte sector at an absolute frame (lead-in included, so
    // frame 150 is the first sector of the disc) into `buffer`. Returns 0 on
    // success, else an errno value.
    virtual int readSector(qint32 frame, char *buffer) = 0;
};

// Opens disc devices by their kernel device name ("sr0").
class SectorSource
{
public:
    struct OpenResult
    {
        std::unique_ptr<SectorDevice> device;
        int error = 0;  // errno when device is null
    };

    virtual ~SectorSource() = default;
    virtual OpenResult open(const QString &deviceName) = 0;
};

// A device name becomes a path under /dev, so it may hold only these
// characters: no separators, no dots.
[[nodiscard]] bool isValidDeviceName(const QString &deviceName);

// libcdio on the real drive ("/dev/<name>"), or on a cue/bin image when the
// resolver maps the name to a ".cue" path (tests and the benchmark do).
class CdioSectorSource : public SectorSource
{
public:
    using PathResolver = std::function<QString(const QString &deviceName)>;

    CdioSectorSource();
    explicit CdioSectorSource(PathResolver resolver);

    OpenResult open(const QString &deviceName) override;

    [[nodiscard]] static QString devicePath(const QString &deviceName);

private:
    PathResolver m_resolver;
};

} // namespace zelto
