#include "common/util/testing/ShellCommand.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace Vantrel::test {

int runCommand(const std::string& command, std::string* output, std::chrono::seconds limit)
{
    const std::string line = "timeout " + std::to_string(limit.count()) + " " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
        text += buffer.data();
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Vantrel::test
