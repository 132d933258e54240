// Refusing a damaged store without reading all of it.
#include "StoreJson.h"
#include "stores/StoreFileReader.h"

#include <QFile>

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace zelto::StoreCodec {

namespace {

// Keeps nothing; only refuses nesting the whole parse would refuse too.
class StructureOnly : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StructureOnly>
{
public:
    bool Default() { return true; }
    bool StartObject() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() { return enter(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }
    [[nodiscard]] bool tooDeep() const { return m_tooDeep; }

private:
    bool enter()
    {
        m_tooDeep = ++m_depth > storejson::kMaxDepth;
        return !m_tooDeep;
    }
    bool leave()
    {
        --m_depth;
        return true;
    }
    int m_depth = 0;
    bool m_tooDeep = false;
};

// The file's bytes as the reader takes them, counting the bytes of the
// string being read: past kMaxStringBytes the stream ends (the reader then
// stops with an error), so an overlong string is refused when the bound is
// passed, before the reader has gathered it.
class BoundedStrings
{
public:
    using Ch = char;

    explicit BoundedStrings(rapidjson::FileReadStream &stream) : m_stream(stream) {}

    Ch Peek() const { return m_overlong ? '\0' : m_stream.Peek(); }
    Ch Take()
    {
        if (m_overlong)
            return '\0';
        const Ch c = m_stream.Take();
        if (m_escaped) {
            m_escaped = false;
        } else if (c == '"') {
            m_inString = !m_inString;
            m_length = 0;
            return c;
        } else if (c == '\\' && m_inString) {
            m_escaped = true;
        }
        if (m_inString && ++m_length > storejson::kMaxStringBytes)
            m_overlong = true;
        return c;
    }
    size_t Tell() const { return m_stream.Tell(); }
    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch *) { return 0; }
    [[nodiscard]] bool overlong() const { return m_overlong; }

private:
    rapidjson::FileReadStream &m_stream;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_overlong = false;
    size_t m_length = 0;
};

} // namespace

void checkStructure(const QString &path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return; // the whole read says why
    const std::unique_ptr<FILE, int (*)(FILE *)> file(::fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        ::close(fd);
        return;
    }
    char buffer[64 * 1024];
    rapidjson::FileReadStream fileStream(file.get(), buffer, sizeof buffer);
    BoundedStrings stream(fileStream);
    rapidjson::Reader reader;
    StructureOnly handler;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, handler);
    if (stream.overlong()) {
        throw StoreCodecError(StoreCodecError::Kind::invalidJSON,
                              QStringLiteral("a string longer than %1 MiB at offset %2")
                                  .arg(storejson::kMaxStringBytes >> 20)
                                  .arg(stream.Tell()));
    }
    if (handler.tooDeep()) {
        throw StoreCodecError(StoreCodecError::Kind::invalidJSON,
                              QStringLiteral("nested deeper than %1 levels").arg(storejson::kMaxDepth));
    }
    if (result.IsError()) {
        throw StoreCodecError(StoreCodecError::Kind::invalidJSON,
                              QStringLiteral("%1 at offset %2")
                                  .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                                  .arg(result.Offset()));
    }
}

} // namespace zelto::StoreCodec
