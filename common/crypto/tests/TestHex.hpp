#pragma once

#include "common/crypto/Base64.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::test {

inline std::vector<std::uint8_t> fromHex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const std::uint8_t* bytes, std::size_t size)
{
    return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

/// A fixed-size array (key or block) from hexadecimal text.
template <typename Array>
Array arrayFromHex(std::string_view hex)
{
    Array out{};
    const auto bytes = fromHex(hex);
    for (std::size_t i = 0; i < out.size() && i < bytes.size(); ++i) {
        out[i] = bytes[i];
    }
    return out;
}

}  // namespace Vantrel::test
