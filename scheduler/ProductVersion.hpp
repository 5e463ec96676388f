#pragma once

#include <string>

namespace Vantrel::maintain {

/// Compares two dotted version texts by their numeric parts ("10.0.0" is newer than
/// "8.2.5875"; a missing part counts as 0). Returns <0, 0 or >0; false in `valid` when
/// either text is not digits and dots.
[[nodiscard]] int compareVersions(const std::string& a, const std::string& b, bool& valid);

} // namespace Vantrel::maintain
