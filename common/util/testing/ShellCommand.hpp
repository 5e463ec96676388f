#pragma once

#include <chrono>
#include <string>

namespace Vantrel::test {

/// Runs `command` through the shell to its end, killed after `limit` (timeout(1)), with
/// its standard output and error together in `output` when given. The exit status; -1
/// when it could not be started or ended by a signal; 124 when the limit killed it.
int runCommand(const std::string& command, std::string* output = nullptr,
               std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace Vantrel::test
