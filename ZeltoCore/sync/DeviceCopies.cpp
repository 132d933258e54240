/*
 * Keeps a device's list of copies as JSON: a version, a "copies" array of entries and an optional
 * "writing" array of names. encode() writes it, and decode() streams it through CopiesHandler
 * without building a tree, keeping only entries whose fields all read and agree. read() fetches
 * the file from the device and keys each entry with keyFor(), and write() sorts the entries and
 * names so equal lists give equal bytes. An unreadable list or one of another version decodes to
 * nothing, so read() returns an empty, unlisted result.
 */
#include "sync/DeviceCopies.h"

#include "sync/DeviceFiles.h"
#include "sync/DeviceWriter.h"
#include "sync/SyncLog.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <limits>
#include <string>

namespace zelto {

namespace {

// decode() rejects a list whose top-level "version" is not exactly this number, and also a list
// that has none.
constexpr int kVersion = 1;
// Deeper nesting is no list of ours; the reader keeps no tree either way.
constexpr int kMaxDepth = 8;

// Reads the list as it streams by, keeping only whole entries.
class CopiesHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CopiesHandler>
{
public:
    QList<DeviceCopies::Copy> copies;
    QStringList writing;
    bool versionKnown = false;

    bool Null() { return scalar(); }
    bool Bool(bool) { return scalar(); }
    bool Int(int value) { return number(value); }
    bool Uint(unsigned value) { return number(qint64(value)); }
    bool Int64(int64_t value) { return number(value); }
    // A value above qint64's maximum is ignored rather than wrapped to a negative number.
    bool Uint64(uint64_t value)
    {
        return value > uint64_t(std::numeric_limits<qint64>::max()) ? scalar() : number(qint64(value));
    }
    bool Double(double) { return scalar(); }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        // Depth 1 is the top object, depth 2 the "copies" or "writing" array, and depth 3 an entry
        // object inside "copies". Empty or absolute names are dropped.
        if (m_depth == 2 && m_inWriting) {
            const QString path = QString::fromUtf8(text, qsizetype(length));
            if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
                writing.append(path);
        } else if (m_depth == 3 && m_inCopies) {
            const QString value = QString::fromUtf8(text, qsizetype(length));
            if (m_key == "path") {
                m_entry.path = value;
                m_has |= kPath;
            } else if (m_key == "track") {
                m_entry.trackID = QUuid::fromString(value);
                // A string that is not a UUID gives a null one, which leaves kTrack unset and so
                // drops the entry.
                if (!m_entry.trackID.isNull())
                    m_has |= kTrack;
            } else if (m_key == "format") {
                const auto format = outputFormatFromString(value);
                // A "format" naming keepSource marks the entry bad, because encode() never writes
                // one for a plain copy.
                m_badOutput = !format || *format == OutputFormat::keepSource;
                if (format)
                    m_entry.output = *format;
            }
        }
        return true;
    }
    bool StartObject()
    {
        // Returning false makes the parse fail, so decode() gives nothing for input nested more
        // than eight deep.
        if (++m_depth > kMaxDepth)
            return false;
        // Each entry starts empty, so no field carries over from the entry before it.
        if (m_depth == 3 && m_inCopies) {
            m_entry = {};
            m_has = 0;
            m_badOutput = false;
        }
        // With the key cleared, a value inside the new object is judged only by a key read inside
        // it.
        m_key.clear();
        return true;
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        m_key.assign(text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        // An entry is kept only when all five fields read (bits 1+2+4+8+16 = 31), its format is
        // usable and entryIsSound() holds.
        if (m_depth == 3 && m_inCopies && m_has == kAll && !m_badOutput && entryIsSound())
            copies.append(m_entry);
        --m_depth;
        m_key.clear();
        return true;
    }
    bool StartArray()
    {
        if (++m_depth > kMaxDepth)
            return false;
        if (m_depth == 2 && m_key == "copies")
            m_inCopies = true;
        if (m_depth == 2 && m_key == "writing")
            m_inWriting = true;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (m_depth == 2)
            m_inCopies = m_inWriting = false;
        --m_depth;
        return true;
    }

private:
    enum : unsigned { kPath = 1, kTrack = 2, kSize = 4, kModified = 8, kDeviceSize = 16, kAll = 31 };

    bool scalar() { return true; }
    bool number(qint64 value)
    {
        // If "version" appears twice, the last one decides; a version that is not a number leaves
        // versionKnown false.
        if (m_depth == 1 && m_key == "version") {
            versionKnown = value == kVersion;
        } else if (m_depth == 3 && m_inCopies) {
            // A negative size or deviceSize leaves its bit unset, dropping the entry. "modified"
            // may be negative, and "bitrate" is optional with a default of 0.
            if (m_key == "size" && value >= 0) {
                m_entry.sourceSize = value;
                m_has |= kSize;
            } else if (m_key == "modified") {
                m_entry.sourceModified = value;
                m_has |= kModified;
            } else if (m_key == "deviceSize" && value >= 0) {
                m_entry.deviceSize = value;
                m_has |= kDeviceSize;
            } else if (m_key == "bitrate") {
                m_entry.bitrate = value;
            }
        }
        return true;
    }
    bool entryIsSound() const
    {
        // A transcode names its settings; a copy names none.
        if ((m_entry.output == OutputFormat::keepSource) != (m_entry.bitrate == 0) || m_entry.bitrate < 0)
            return false;
        return !m_entry.path.isEmpty() && !m_entry.path.startsWith(QLatin1Char('/'));
    }

    int m_depth = 0;
    bool m_inCopies = false;
    bool m_inWriting = false;
    std::string m_key;
    DeviceCopies::Copy m_entry;
    unsigned m_has = 0;
    bool m_badOutput = false;
};

} // namespace

QString DeviceCopies::keyFor(const QString &rootPath, const QString &relative, bool foldCase)
{
    QString root = rootPath;
    // A root such as "/media/x/" becomes "/media/x", so "Music/a.mp3" keys as
    // pathKey("/media/x/Music/a.mp3").
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return DeviceFiles::pathKey(root + QLatin1Char('/') + relative, foldCase);
}

DeviceCopies::Copy DeviceCopies::made(const QString &path, const QUuid &trackID, const struct stat &source,
                                      OutputFormat output, qint64 bitrate, qint64 deviceSize)
{
    return Copy{path, trackID, qint64(source.st_size), nanoseconds(source.st_mtim), output,
                output == OutputFormat::keepSource ? 0 : bitrate, deviceSize};
}

qint64 DeviceCopies::nanoseconds(const struct timespec &time)
{
    // For example, 2 s and 500 ns give 2000000500. A qint64 of nanoseconds spans about 292 years
    // either side of 1970.
    return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
}

QByteArray DeviceCopies::encode(const QList<Copy> &copies, const QStringList &writing)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.Int(kVersion);
    writer.Key("copies");
    writer.StartArray();
    for (const Copy &copy : copies) {
        writer.StartObject();
        const QByteArray path = copy.path.toUtf8();
        writer.Key("path");
        writer.String(path.constData(), rapidjson::SizeType(path.size()));
        // The UUID is written in one fixed form, uppercase and without braces, so identical lists
        // encode to identical bytes.
        const QByteArray track = copy.trackID.toString(QUuid::WithoutBraces).toUpper().toLatin1();
        writer.Key("track");
        writer.String(track.constData(), rapidjson::SizeType(track.size()));
        writer.Key("size");
        writer.Int64(copy.sourceSize);
        writer.Key("modified");
        writer.Int64(copy.sourceModified);
        writer.Key("deviceSize");
        writer.Int64(copy.deviceSize);
        // The format and bitrate are written only for transcodes, matching the rule that
        // entryIsSound() checks on reading.
        if (copy.output != OutputFormat::keepSource) {
            const QByteArray format = toString(copy.output).toLatin1();
            writer.Key("format");
            writer.String(format.constData(), rapidjson::SizeType(format.size()));
            writer.Key("bitrate");
            writer.Int64(copy.bitrate);
        }
        writer.EndObject();
    }
    writer.EndArray();
    // When the list is empty the key is left out, and decoding then gives an empty list of names.
    if (!writing.isEmpty()) {
        writer.Key("writing");
        writer.StartArray();
        for (const QString &path : writing) {
            const QByteArray bytes = path.toUtf8();
            writer.String(bytes.constData(), rapidjson::SizeType(bytes.size()));
        }
        writer.EndArray();
    }
    writer.EndObject();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

std::optional<QList<DeviceCopies::Copy>> DeviceCopies::decode(QByteArrayView bytes, QStringList *writing)
{
    rapidjson::MemoryStream stream(bytes.data(), std::size_t(bytes.size()));
    rapidjson::Reader reader;
    CopiesHandler handler;
    // Iterative parsing keeps the stack flat whatever the input's depth, and encoding validation
    // makes invalid UTF-8 a parse error.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
    if (reader.Parse<flags>(stream, handler).IsError() || !handler.versionKnown)
        return std::nullopt;
    if (writing)
        *writing = std::move(handler.writing);
    return std::move(handler.copies);
}

DeviceCopies DeviceCopies::read(const DeviceWriter &device, bool foldCase)
{
    DeviceCopies result;
    const std::optional<QByteArray> bytes = device.readFile(QLatin1String(fileName), maxBytes);
    // When the device gives no file, the result stays empty and not listed.
    if (!bytes)
        return result;
    QStringList writing;
    const auto copies = decode(*bytes, &writing);
    if (!copies) {
        qCWarning(lcSync) << "the device's list of copies cannot be read; its copies are checked as older ones";
        return result;
    }
    result.listed = true;
    result.byPath.reserve(copies->size());
    for (const Copy &copy : *copies)
        result.byPath.insert(keyFor(device.rootPath(), copy.path, foldCase), copy);
    for (const QString &path : writing)
        result.writing.insert(keyFor(device.rootPath(), path, foldCase), path);
    return result;
}

void DeviceCopies::write(const DeviceWriter &device) const
{
    QList<Copy> copies = byPath.values();
    // In path order, so the same copies give the same bytes.
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) { return a.path < b.path; });
    QStringList names = writing.values();
    // The names are sorted for the same reason as the copies, keeping the bytes stable.
    names.sort();
    device.writeWholeFile(QLatin1String(fileName), encode(copies, names));
}

} // namespace zelto
