/*
 * Writes and reads the small JSON marker that names the profile that last synced into a device
 * folder. encode gives the exact bytes, both write forms compare them with what the device holds
 * and rewrite only on a difference, and read opens the marker directly and accepts only a
 * well-formed id.
 */
#include "sync/ZeltoDeviceFile.h"

#include "sync/DeviceFiles.h"
#include "sync/DeviceWriter.h"
#include "sync/SyncLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

QByteArray ZeltoDeviceFile::encode(const QUuid &id)
{
    // Upper case with no braces: 36 characters inside the JSON.
    return "{\"id\":\"" + id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\"}";
}

void ZeltoDeviceFile::write(const QUuid &id, const QUrl &folder)
{
    try {
        const DeviceWriter device(folder.toLocalFile());
        write(id, device);
    } catch (const std::exception &error) {
        qCWarning(lcSync) << "device marker not written:" << folder.toLocalFile() << error.what();
    }
}

void ZeltoDeviceFile::write(const QUuid &id, const DeviceWriter &device)
{
    const QByteArray bytes = encode(id);
    // A sync with nothing to do writes nothing.
    if (device.readFile(QLatin1String(fileName), bytes.size()) == bytes)
        return;
    device.writeWholeFile(QLatin1String(fileName), bytes);
}

std::optional<ZeltoDeviceFile> ZeltoDeviceFile::read(const QUrl &folder)
{
    const QByteArray path = QFile::encodeName(QDir(folder.toLocalFile()).filePath(QLatin1String(fileName)));
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; a failed open
    // hands readRegularFile a negative descriptor.
    const DeviceFiles::Fd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<QByteArray> bytes = DeviceFiles::readRegularFile(fd.get(), maxBytes);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue value = document.object().value(QLatin1String("id"));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Only the 36-character form that encode writes passes; a braced or padded id is refused.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QUuid().toString(QUuid::WithoutBraces))
        return std::nullopt;
    return ZeltoDeviceFile{id};
}

} // namespace zelto
