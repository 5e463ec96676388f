/*
 * Builds JSON text piece by piece. Each set turns its value into finished JSON text at once and
 * keeps it under the member's name, and dump joins those texts in name order. A nested object or
 * array is therefore a snapshot: changing it after set has no effect on its parent.
 */
#include "pbx/cdr/JsonText.hpp"

#include <cstdio>

namespace VantPBX {

std::string jsonQuote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and be taken for a control
        // character below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c <= 0x1f) {
            // Six characters and the terminating null need 7 bytes, so 8 are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // Line and paragraph separators are valid JSON but end lines in JavaScript.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes of the separator.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Setting a name again replaces its earlier value, so a name appears once in the output.
void JsonObject::set(const std::string& name, std::string_view text) { mMembers[name] = jsonQuote(text); }

void JsonObject::set(const std::string& name, std::int64_t number) { mMembers[name] = std::to_string(number); }

void JsonObject::set(const std::string& name, const JsonObject& object) { mMembers[name] = object.dump(); }

void JsonObject::set(const std::string& name, const std::vector<JsonObject>& array)
{
    std::string text = "[";
    bool first = true;
    for (const auto& element : array) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += element.dump();
    }
    text += "]";
    mMembers[name] = std::move(text);
}

// Names are escaped here, while values were made valid JSON by set and must not be quoted again.
// An object without members gives "{}".
std::string JsonObject::dump() const
{
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : mMembers) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += jsonQuote(name);
        out += ": ";
        out += value;
    }
    out += "}";
    return out;
}

} // namespace VantPBX
