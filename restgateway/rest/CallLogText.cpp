/*
 * Turns call-log values into text: urlDecode undoes query escaping with the help of hexValue, and
 * endReasonName maps a code to a constant string.
 */
#include "restgateway/rest/CallLogText.hpp"

namespace Vantrel {
namespace {

// Returns -1 for a non-digit, since 0 is a valid digit value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string urlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // For "%4a" this gives 4 * 16 + 10 = 74, the letter "J".
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

const char* endReasonName(std::int32_t code)
{
    switch (code) {
    case 1: return "DISCONNECT";
    case 2: return "REPLACED";
    case 3: return "REFERRED";
    case 4: return "REDIRECTED";
    default: return "NONE";
    }
}

} // namespace Vantrel
