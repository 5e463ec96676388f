#pragma once

#include <string>
#include <vector>

namespace Vantrel::certmaker::test {

/// What one run of the openssl command gave.
struct ToolRun {
    int status = -1;     // exit code, -1 when it could not run
    std::string output;  // standard output and standard error together
};

/// Runs /usr/bin/openssl with the arguments, without a shell.
[[nodiscard]] ToolRun openssl(const std::vector<std::string>& args);

} // namespace Vantrel::certmaker::test
