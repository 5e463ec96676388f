#include "rpc/support/ReplyCodes.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Vantrel::rpc::replycode {

std::string errorObject(std::uint32_t code, std::string_view msg)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("err_code");
    writer.Uint(code);
    writer.Key("msg");
    writer.String(msg.data(), static_cast<rapidjson::SizeType>(msg.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace Vantrel::rpc::replycode
