#include "sipua/sdp/SdpCrypto.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// A remote "crypto" value through the reader: whatever comes, a usable value has one of
// the two suites and a key without blanks, semicolons or (for inline) bars.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Vantrel::SdesCrypto crypto;
    if (!Vantrel::parseSdesCrypto(text, crypto))
        return 0;
    if ((crypto.suite != Vantrel::kCryptoSuite32 && crypto.suite != Vantrel::kCryptoSuite80) || crypto.key.empty() ||
        crypto.key.find_first_of(" \t;") != std::string::npos || crypto.tag < 0)
        __builtin_trap();
    return 0;
}
