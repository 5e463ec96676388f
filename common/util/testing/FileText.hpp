#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace Vantrel::test {

/// The whole content of `path`, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

/// The names of the entries directly in `folder` (files and folders alike).
[[nodiscard]] std::set<std::string> filesIn(const std::filesystem::path& folder);

} // namespace Vantrel::test
