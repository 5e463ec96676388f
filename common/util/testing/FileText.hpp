#pragma once

#include <filesystem>
#include <string>

namespace Vantrel::test {

/// The whole content of `path`, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

} // namespace Vantrel::test
