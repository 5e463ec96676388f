#include "receptionist/TextUtil.hpp"

#include "common/util/Guid.hpp"

#include <array>
#include <cctype>

namespace Vantrel::receptionist {

namespace {

constexpr std::array<const char*, 7> kActionNames = {
    "NO_THING",
    "END_CALL",
    "CONNECT_TO_ANOTHER_EXTENSION",
    "CONNECT_TO_RING_GROUP",
    "CONNECT_TO_CALL_QUEUE",
    "CONNECT_TO_VIRTUAL_RECEPTIONIST",
    "REPEAT",
};

} // namespace

std::vector<std::string> splitText(std::string_view text, char separator, std::size_t limit)
{
    std::vector<std::string> pieces;
    if (limit == 0) {
        return pieces;
    }
    const auto end = std::min(text.size(), limit);
    std::size_t start = 0;
    for (std::size_t at = 0; at < end; ++at) {
        if (text[at] == separator) {
            pieces.emplace_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    pieces.emplace_back(text.substr(start, end - start));
    return pieces;
}

namespace {

/// Every byte `keep` refuses becomes %XX (upper-case).
template <typename Keep>
std::string percentEncode(std::string_view text, Keep keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string urlEncode(std::string_view text)
{
    return percentEncode(text, [](unsigned char byte) { return byte < 0x80 && byte != ' '; });
}

std::string makeGuid()
{
    std::string guid = newGuidString();
    for (auto& c : guid) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return guid;
}

std::int32_t parseKeyActionName(std::string_view name)
{
    for (std::size_t code = 1; code < kActionNames.size(); ++code) {
        if (name == kActionNames[code]) {
            return static_cast<std::int32_t>(code);
        }
    }
    return 0;
}

const char* keyActionName(std::int32_t code)
{
    if (code == 7) {
        return kActionNames[4];
    }
    return code >= 1 && code <= 6 ? kActionNames[static_cast<std::size_t>(code)] : kActionNames[0];
}

std::string promptDiskName(const std::string& prompt)
{
    const auto dot = prompt.find('.');
    return makeGuid() + (dot == std::string::npos ? std::string() : prompt.substr(dot));
}

} // namespace Vantrel::receptionist

namespace Vantrel::receptionist {

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace Vantrel::receptionist

namespace Vantrel::receptionist {

std::string urlEncodeValue(std::string_view text)
{
    return percentEncode(text, [](unsigned char byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '.' || byte == '_' || byte == '~';
    });
}

} // namespace Vantrel::receptionist
