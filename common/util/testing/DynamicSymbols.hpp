#pragma once

#include <set>
#include <string>

namespace Vantrel::test {

/// The names a shared library exports, as `nm -D --defined-only` lists them; empty with
/// `ok` false when nm could not read the file.
struct DynamicSymbols {
    std::set<std::string> names;
    bool ok = false;
};

[[nodiscard]] DynamicSymbols dynamicSymbols(const std::string& libraryPath);

} // namespace Vantrel::test
