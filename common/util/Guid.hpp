#pragma once

#include <string>

namespace Vantrel {

/// A new random GUID (RFC 4122 version 4) as 36 characters of lower-case text in the
/// 8-4-4-4-12 form, without braces. Thread: any thread.
[[nodiscard]] std::string newGuidString();

}  // namespace Vantrel
