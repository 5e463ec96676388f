#include "sipua/handlers/CallTexts.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// A received dtmf-relay INFO body through the tone reader: whatever comes, the tone is one
// of the twelve keys or none.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const int tone = Vantrel::parseDtmfRelayBody(body);
    if (tone < -1 || tone > 11)
        __builtin_trap();
    return 0;
}
