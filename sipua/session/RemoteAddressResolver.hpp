#pragma once
#include <string>

namespace Vantrel {

/// The call manager's `resolveIpv6Address`: with an IPv6 library address, the first IPv6
/// address of a host; false otherwise or when the lookup finds none.
/// Thread: called on the media command thread.
class RemoteAddressResolver {
public:
    virtual ~RemoteAddressResolver() = default;
    [[nodiscard]] virtual bool resolveIpv6Address(const std::string& host, std::string& address) const = 0;
};

}  // namespace Vantrel
