#include "restgateway/GatewayUtil.hpp"

#include <cmath>

#include "dataaccess/persistence/Params.hpp"
#include "sip/message/Uri.hpp"

#include <openssl/rand.h>

#include <array>
#include <fstream>

namespace Vantrel {

std::string createUuid()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // The secure source failing is not survivable for token issue; fall back
        // to the kernel's generator, which is the same source OpenSSL seeds from.
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // RFC 4122 version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

std::int32_t fileSize(std::FILE* file)
{
    if (!file)
        return 0;
    const long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return static_cast<std::int32_t>(size);
}

std::vector<std::string> splitString(const std::string& text, const std::string& separators)
{
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!current.empty())
                pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

std::string formatDecimal5(double value)
{
    if (!std::isfinite(value))
        return "0.0";
    // The stored text, whole however many digits it runs to, without its trailing zeros.
    std::string out = db::fixed5(value);
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out += '0';
    return out == "-0.0" ? "0.0" : out;
}

void formatUptime(std::uint64_t a, std::uint64_t b, std::string& out)
{
    std::uint64_t d = a > b ? a - b : b - a;
    const std::uint64_t days = d / 86400;
    d %= 86400;
    const std::uint64_t hours = d / 3600;
    d %= 3600;
    const std::uint64_t minutes = d / 60;
    const std::uint64_t seconds = d % 60;
    out = std::to_string(days) + " D " + std::to_string(hours) + " H " + std::to_string(minutes) + " M " +
          std::to_string(seconds) + " S";
}

bool checkSipUri(const std::string& text, sip::Uri& out)
{
    static constexpr std::string_view kScheme = "sip:";
    std::string candidate = text;
    const auto scheme = candidate.find(kScheme);
    if (scheme != std::string::npos && scheme != 0)
        return false;
    if (scheme == std::string::npos)
        candidate.insert(0, kScheme);
    if (candidate.find('@') == std::string::npos)
        candidate.push_back('@');
    sip::Uri parsed;
    if (candidate.back() == '@') {
        // RFC 3261 section 25.1 requires a host, but a sign-in name may be a bare
        // number: parse it with a placeholder host (RFC 2606 reserves "invalid")
        // and hand it out without one.
        if (!sip::Uri::parse(candidate + "invalid", parsed))
            return false;
        parsed.host.clear();
    } else if (!sip::Uri::parse(candidate, parsed)) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::optional<std::uint16_t> smtpPortOf(std::int32_t stored)
{
    if (stored < 0 || stored > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(stored);
}

} // namespace Vantrel
