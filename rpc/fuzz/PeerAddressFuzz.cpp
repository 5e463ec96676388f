#include "rpc/support/AllowedCallers.hpp"
#include "rpc/support/PeerAddress.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Peer texts come from gRPC, but the parser must hold for any input: it is
// the gate in front of every RPC handler.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Vantrel::rpc::AllowedCallers callers(std::vector<Vantrel::rpc::PeerAddress>{});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto address = Vantrel::rpc::PeerAddress::fromGrpcPeer(text)) {
        const auto again = Vantrel::rpc::PeerAddress::parse(address->toString());
        if (!again || !(*again == *address))
            __builtin_trap();
    }
    (void)callers.isAllowed(text);
    (void)Vantrel::rpc::PeerAddress::parse(text);
    return 0;
}
