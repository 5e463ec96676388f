#include "restgateway/JsonWriters.hpp"

namespace Vantrel {

InlineJsonWriter::InlineJsonWriter()
    : mTextPool(mTextSpace, sizeof mTextSpace),
      mLevelPool(mLevelSpace, sizeof mLevelSpace),
      mBuffer(&mTextPool, kInlineBytes),
      mWriter(mBuffer, &mLevelPool)
{
}

std::string InlineJsonWriter::text() { return std::string(mBuffer.GetString(), mBuffer.GetSize()); }

void InlineJsonWriter::copyTo(std::string& out) { out.assign(mBuffer.GetString(), mBuffer.GetSize()); }

std::string objectWithRawLastMember(const rapidjson::StringBuffer& buffer, std::string_view key, std::string_view json)
{
    std::string out;
    out.reserve(buffer.GetSize() + key.size() + json.size() + 5);
    out.append(buffer.GetString(), buffer.GetSize());
    out += ",\"";
    out += key;
    out += "\":";
    out += json;
    out += '}';
    return out;
}

} // namespace Vantrel
