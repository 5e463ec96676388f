/*
 * Turns the number of a hold state into its text, with a fallback for numbers outside the enum.
 */
#include "pbx/b2bua/HoldState.hpp"

namespace VantPBX {

const char* heldStateName(int state) noexcept
{
    switch (state) {
    case 0: return "None";
    case 1: return "HeldOfferSent";
    case 2: return "MOHServerInvited";
    case 3: return "MOHServerSdpOfferSent";
    case 4: return "BeingHeld";
    default: return "Unknown-fixme";
    }
}

} // namespace VantPBX
