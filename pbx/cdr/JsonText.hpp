#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace VantPBX {

/// Writes JSON text byte for byte as json11's dump does, because tenants' receivers
/// parse the pushed records with what that layout gave them: members in byte order of
/// their names, ", " between members and elements, ": " after a name, integers in
/// decimal, strings escaped as below. A plain value; no thread of its own.
class JsonObject {
public:
    void set(const std::string& name, std::string_view text);
    void set(const std::string& name, const char* text) { set(name, std::string_view(text)); }
    void set(const std::string& name, std::int64_t number);
    void set(const std::string& name, const JsonObject& object);
    void set(const std::string& name, const std::vector<JsonObject>& array);

    [[nodiscard]] std::string dump() const;

private:
    std::map<std::string, std::string> mMembers;   // name -> its value's text
};

/// A JSON string literal, quotes included: \\ \" \b \f \n \r \t, other bytes below 0x20
/// as \u00xx (lower-case hex), U+2028 and U+2029 as \u2028 and \u2029, the rest raw.
[[nodiscard]] std::string jsonQuote(std::string_view text);

} // namespace VantPBX
