#pragma once

#include "sip/dum/RegistrationStore.hpp"

#include <algorithm>
#include <string>

namespace VantPBX {

/// Whether a request can reach `binding` at all. A binding that is reached only over its
/// connection (outbound, RFC 5626 section 5.3; WebSocket, RFC 7118 section 5) and was
/// restored from the cache at a start names the connection it had before: that went with
/// the restart, and its number may belong to another phone's connection by now. Its Contact
/// is no way round (RFC 5626 section 5.3), so the binding is unreachable until its phone
/// registers again. A UDP flow is an address pair that a restart leaves as it was.
[[nodiscard]] inline bool isReachable(const sip::ContactInstanceRecord& binding) noexcept
{
    return !(binding.syncContact && binding.reachedOverFlow() && sip::isReliable(binding.receivedFrom.transport));
}

/// The live bindings of `aor` that a request can reach, in the store's order.
[[nodiscard]] inline sip::ContactList reachableContacts(sip::RegistrationStore& store, const std::string& aor)
{
    sip::ContactList bindings = store.getContacts(aor);
    bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                  [](const sip::ContactInstanceRecord& b) { return !isReachable(b); }),
                   bindings.end());
    return bindings;
}

} // namespace VantPBX
