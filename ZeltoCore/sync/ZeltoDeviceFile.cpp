#include "sync/ZeltoDeviceFile.h"

#include "platform/SafeFileWriter.h"
#include "sync/SyncLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelto {

QByteArray ZeltoDeviceFile::encode(const QUuid &id)
{
    return "{\"id\":\"" + id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\"}";
}

void ZeltoDeviceFile::write(const QUuid &id, const QUrl &folder)
{
    const QString path = QDir(folder.toLocalFile()).filePath(QLatin1String(fileName));
    try {
        writeWholeFile(path, encode(id));
    } catch (const std::exception &error) {
        qCWarning(lcSync) << "device marker not written:" << path << error.what();
    }
}

std::optional<ZeltoDeviceFile> ZeltoDeviceFile::read(const QUrl &folder)
{
    QFile file(QDir(folder.toLocalFile()).filePath(QLatin1String(fileName)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue value = document.object().value(QLatin1String("id"));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QUuid().toString(QUuid::WithoutBraces))
        return std::nullopt;
    return ZeltoDeviceFile{id};
}

} // namespace zelto
