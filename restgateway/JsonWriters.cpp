#include "restgateway/JsonWriters.hpp"

namespace Vantrel {

bool writeJsonString(JsonWriter& writer, const std::string& text) { return writer.String(text.c_str()); }

bool writeJsonText(JsonWriter& writer, const char* key, const char* value)
{
    if (!key || !value)
        return false;
    return writer.Key(key) && writer.String(value);
}

bool writeJsonText(JsonWriter& writer, const char* key, const std::string& value)
{
    return writeJsonText(writer, key, value.c_str());
}

bool writeJsonBool(JsonWriter& writer, const char* key, bool value)
{
    if (!key)
        return false;
    return writer.Key(key) && writer.Bool(value);
}

bool writeJsonInt(JsonWriter& writer, const char* key, std::int32_t value)
{
    if (!key)
        return false;
    return writer.Key(key) && writer.Int(value);
}

} // namespace Vantrel
