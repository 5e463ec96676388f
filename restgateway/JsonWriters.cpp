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

} // namespace Vantrel
