#pragma once

#include <mutex>

namespace Vantrel {

/// The one lock of the process held across a tenant's extension-limit check and
/// the write that raises its extension count (extension create and the CSV
/// extension import), so that neither can pass the limit on a count the other
/// is about to raise. Thread: any thread.
[[nodiscard]] std::mutex& extensionLimitLock();

} // namespace Vantrel
