#include "sipua/callmanager/TransportsText.hpp"

#include <cstddef>
#include <cstdint>
#include <strings.h>

// A host's transports text through the reader: either refused with the table empty, or
// one port in 1-65535 under one of the four names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Vantrel::PortTransportTable table;
    const int result = Vantrel::parseTransports(text, table);
    if (result == -60097) {
        if (!table.empty())
            __builtin_trap();
        return 0;
    }
    if (result != 0 || table.size() != (text.empty() ? 0U : 1U))
        __builtin_trap();
    for (const auto& [port, name] : table) {
        const bool known = ::strcasecmp(name.c_str(), "UDP") == 0 || ::strcasecmp(name.c_str(), "TCP") == 0 ||
                           ::strcasecmp(name.c_str(), "TLS") == 0 || ::strcasecmp(name.c_str(), "VERS") == 0;
        if (port < 1 || port > 65535 || !known)
            __builtin_trap();
    }
    return 0;
}
