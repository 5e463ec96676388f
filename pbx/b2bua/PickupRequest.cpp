/*
 * Splits a dialled number into a kind of pickup and the extension after the prefix.
 */
#include "pbx/b2bua/PickupRequest.hpp"

namespace VantPBX {

PickupRequest parsePickupRequest(std::string_view dialledUser, const Vantrel::CallPickupPrefixes& prefixes)
{
    PickupRequest request;
    auto startsWith = [&](const std::string& prefix) { return !prefix.empty() && dialledUser.starts_with(prefix); };
    // The first match wins: with "*2" for ringing and "*20" for held calls, "*201" is a ringing
    // pickup of "01".
    if (startsWith(prefixes.pick_ringing_call_prefix)) {
        request.kind = PickupKind::RingingCall;
        request.extension = std::string(dialledUser.substr(prefixes.pick_ringing_call_prefix.size()));
    } else if (startsWith(prefixes.pick_held_call_prefix)) {
        request.kind = PickupKind::HeldCall;
        request.extension = std::string(dialledUser.substr(prefixes.pick_held_call_prefix.size()));
    }
    return request;
}

} // namespace VantPBX
