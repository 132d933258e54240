// Refusing a damaged store without reading all of it.
#include "StoreJson.h"

#include <QFile>

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <memory>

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

} // namespace

void checkStructure(const QString &path)
{
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(QFile::encodeName(path).constData(), "rbe"),
                                                       &std::fclose);
    if (!file)
        return; // the whole read says why
    char buffer[64 * 1024];
    rapidjson::FileReadStream stream(file.get(), buffer, sizeof buffer);
    rapidjson::Reader reader;
    StructureOnly handler;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, handler);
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
