#include "media/testing/Bencode.hpp"

#include <cctype>

namespace Vantrel::media::testing {

std::string bencodeText(std::string_view text)
{
    return std::to_string(text.size()) + ":" + std::string(text);
}

BencodeDict& BencodeDict::set(const std::string& key, const std::string& text)
{
    mEncoded[key] = bencodeText(text);
    return *this;
}

BencodeDict& BencodeDict::set(const std::string& key, const std::vector<std::string>& texts)
{
    std::string list = "l";
    for (const auto& text : texts)
        list += bencodeText(text);
    mEncoded[key] = list + "e";
    return *this;
}

BencodeDict& BencodeDict::set(const std::string& key, const BencodeDict& dict)
{
    mEncoded[key] = dict.encode();
    return *this;
}

std::string BencodeDict::encode() const
{
    std::string out = "d";
    for (const auto& [key, value] : mEncoded)
        out += bencodeText(key) + value;
    return out + "e";
}

namespace {

/// Reads a byte string at `at`; advances past it.
std::optional<std::string_view> readText(std::string_view text, std::size_t& at)
{
    std::size_t length = 0;
    std::size_t digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0 && digits < 9) {
        length = length * 10 + static_cast<std::size_t>(text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || at >= text.size() || text[at] != ':' || text.size() - at - 1 < length)
        return std::nullopt;
    ++at;
    const auto value = text.substr(at, length);
    at += length;
    return value;
}

/// Steps over one value of any kind at `at`; false when malformed. Nesting is bounded.
bool skipValue(std::string_view text, std::size_t& at, int depth)
{
    if (at >= text.size() || depth > 32)
        return false;
    const char kind = text[at];
    if (kind == 'i') {
        const auto end = text.find('e', at);
        if (end == std::string_view::npos)
            return false;
        at = end + 1;
        return true;
    }
    if (kind == 'l' || kind == 'd') {
        ++at;
        while (at < text.size() && text[at] != 'e') {
            if (kind == 'd' && !readText(text, at))
                return false;
            if (!skipValue(text, at, depth + 1))
                return false;
        }
        if (at >= text.size())
            return false;
        ++at;
        return true;
    }
    return readText(text, at).has_value();
}

} // namespace

std::optional<std::map<std::string, std::string>> bdecodeTexts(std::string_view text)
{
    if (text.empty() || text[0] != 'd')
        return std::nullopt;
    std::map<std::string, std::string> texts;
    std::size_t at = 1;
    while (at < text.size() && text[at] != 'e') {
        const auto key = readText(text, at);
        if (!key || at >= text.size())
            return std::nullopt;
        if (std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            const auto value = readText(text, at);
            if (!value)
                return std::nullopt;
            texts[std::string(*key)] = std::string(*value);
        } else if (!skipValue(text, at, 1)) {
            return std::nullopt;
        }
    }
    if (at >= text.size())
        return std::nullopt;
    return texts;
}

} // namespace Vantrel::media::testing
