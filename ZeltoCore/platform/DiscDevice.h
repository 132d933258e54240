#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct _CdIo CdIo_t;

namespace zelto {

// An audio CD opened through libcdio: a drive by its kernel name ("sr0") or
// a disc image by the path of its cue sheet (".cue"; also ".toc" and ".nrg").
// The two entries are separate so that a name from outside never becomes a
// path. Not thread-safe: use one object per thread.
class DiscDevice
{
public:
    ~DiscDevice();
    DiscDevice(const DiscDevice &) = delete;
    DiscDevice &operator=(const DiscDevice &) = delete;

    // "/dev/<name>" for a plain kernel name (letters, digits, "_"); null for
    // any other name or when nothing can be opened.
    [[nodiscard]] static std::unique_ptr<DiscDevice> openDevice(const QString &deviceName);
    // A disc image file; null for any other path or when it cannot be opened.
    [[nodiscard]] static std::unique_ptr<DiscDevice> openImage(const QString &imagePath);

    [[nodiscard]] bool isImage() const { return m_image; }
    [[nodiscard]] const QString &path() const { return m_path; }

    // The full TOC (READ TOC/PMA/ATIP format 2): a big-endian length, first
    // and last session, then 11-byte descriptors. A drive is asked directly;
    // where that is refused (images, some drives) the same layout is built
    // from the track list. Empty when neither works.
    [[nodiscard]] QByteArray readFullTOC() const;
    [[nodiscard]] QByteArray fullTOCFromTrackList() const;

    [[nodiscard]] CdIo_t *handle() const { return m_cdio; }

private:
    DiscDevice(CdIo_t *cdio, QString path, bool image);
    [[nodiscard]] static std::unique_ptr<DiscDevice> openPath(const QString &path, int driver, bool image);
    [[nodiscard]] QByteArray readFullTOCFromDrive() const;

    CdIo_t *m_cdio = nullptr;
    QString m_path;
    bool m_image = false;
};

} // namespace zelto
