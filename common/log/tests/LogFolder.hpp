#pragma once

#include "common/util/testing/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace Vantrel::test {

/// A temporary folder for log files, with what the tests read back.
class LogFolder : public TempDir {
public:
    LogFolder() : TempDir("logs") {}

    /// Names of the files in the folder (and below), relative to it.
    [[nodiscard]] std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path())) {
            if (entry.is_regular_file()) {
                names.insert(std::filesystem::relative(entry.path(), path()).string());
            }
        }
        return names;
    }

    [[nodiscard]] std::string read(const std::string& name) const
    {
        std::ifstream in(path() + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

};

} // namespace Vantrel::test
