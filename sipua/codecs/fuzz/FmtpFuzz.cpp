#include "sipua/codecs/FmtpCategory.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// The fmtp of a remote SDP through the parser: whatever comes, what parses encodes to a
// text that parses to the same parameters, and every value reads as an integer or the default.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Vantrel::FmtpParameter fmtp;
    if (fmtp.setText(text) != 0)
        return 0;
    for (const auto& p : fmtp.category().parameters())
        (void)fmtp.getInt(p->name(), 0);
    const std::string encoded = fmtp.encoded();
    Vantrel::FmtpParameter again;
    if (again.setText(encoded) != 0 || again.encoded() != encoded || again.parameterCount() != fmtp.parameterCount())
        __builtin_trap();
    return 0;
}
