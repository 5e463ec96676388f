/*
 * Gives each allocation result a fixed name for log text, with "Unknown" for a value outside the
 * enumeration.
 */
#include "pbx/media/RelayAllocator.hpp"

namespace VantPBX {

const char* toString(AllocateResult r) noexcept
{
    switch (r) {
    case AllocateResult::Ok: return "Ok";
    case AllocateResult::StockLow: return "StockLow";
    case AllocateResult::NoAllocation: return "NoAllocation";
    case AllocateResult::NoServer: return "NoServer";
    }
    return "Unknown";
}

} // namespace VantPBX
