#pragma once

#include <string>
#include <string_view>

namespace Vantrel::moh {

/// Where a tenant's music lives: <root><tenant>/<file>. Names from the management
/// service reach the disk only through these checks, so no request can point a fetch or
/// a removal outside the tenant's folder.
/// Thread: any (stateless).

/// A tenant id usable as one folder name: not empty, not "." or "..", no "/", "\" or ":".
[[nodiscard]] bool isTenantFolder(std::string_view tenant);
/// A music file name usable inside the tenant's folder: not empty, no drive, not starting
/// with a separator, no empty, "." or ".." component ("/" and "\" both separate).
[[nodiscard]] bool isMusicFileName(std::string_view name);
/// <root><tenant>/<name> with every "\" of the name turned into "/".
[[nodiscard]] std::string musicFilePath(const std::string& root, const std::string& tenant, const std::string& name);

} // namespace Vantrel::moh
