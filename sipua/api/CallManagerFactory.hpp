#pragma once
#include "sipua/api/ICallManager.hpp"

#include <memory>

namespace Vantrel {

/// Makes the (not yet initialised) instance behind a new handle; null when this build of
/// the library has none. Defined once per shared library, beside the exported functions.
[[nodiscard]] std::unique_ptr<CallManagerInstance> makeCallManager();

} // namespace Vantrel
