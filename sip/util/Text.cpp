#include "sip/util/Text.hpp"

#include <charconv>

namespace sip {

std::string toLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool isDigits(std::string_view text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool parseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept
{
    // Nineteen digits cannot overflow 64 bits, so the common short number is read in one
    // pass; longer ones go through from_chars, which reports overflow.
    constexpr std::size_t kSafeDigits = 19;
    std::uint64_t value = 0;
    if (text.empty())
        return false;
    if (text.size() <= kSafeDigits) {
        for (char c : text) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
            if (digit > 9)
                return false;
            value = value * 10 + digit;
        }
    } else {
        if (!isDigits(text))
            return false;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            return false;
    }
    if (value > max)
        return false;
    out = value;
    return true;
}

bool isToken(std::string_view text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

namespace {
int hexValue(char c) noexcept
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

bool percentDecode(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            out.assign(text);
            return false;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            out.assign(text);
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sized once and written by index: every digest and nonce of authentication passes here.
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0f];
    }
    return out;
}

bool fromHex(std::string_view digits, std::string& out)
{
    out.clear();
    std::size_t i = 0;
    if (digits.size() % 2 == 1) {
        const int v = hexValue(digits[0]);
        if (v < 0)
            return false;
        out += static_cast<char>(v);
        i = 1;
    }
    for (; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

} // namespace sip
