#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

namespace Vantrel {

/// The writer every REST answer is built with: compact JSON into a string buffer.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

/// One JSON string (a key or a value), up to its first NUL.
bool writeJsonString(JsonWriter& writer, const std::string& text);
/// Key and string value; false and nothing written when either is null.
bool writeJsonText(JsonWriter& writer, const char* key, const char* value);
bool writeJsonText(JsonWriter& writer, const char* key, const std::string& value);
/// Key and true/false; false and nothing written when the key is null.
bool writeJsonBool(JsonWriter& writer, const char* key, bool value);
/// Key and number; false and nothing written when the key is null.
bool writeJsonInt(JsonWriter& writer, const char* key, std::int32_t value);

} // namespace Vantrel
