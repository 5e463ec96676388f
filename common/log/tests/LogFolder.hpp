#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace Vantrel::test {

/// A fresh folder under VT_TEST_ROOT (or /tmp), removed afterwards.
class LogFolder {
public:
    LogFolder()
    {
        const char* root = std::getenv("VT_TEST_ROOT");
        std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/logs.XXXXXX";
        mPath = mkdtemp(pattern.data());
    }
    ~LogFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    [[nodiscard]] const std::string& path() const { return mPath; }

    /// Names of the files in the folder (and below), relative to it.
    [[nodiscard]] std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mPath)) {
            if (entry.is_regular_file()) {
                names.insert(std::filesystem::relative(entry.path(), mPath).string());
            }
        }
        return names;
    }

    [[nodiscard]] std::string read(const std::string& name) const
    {
        std::ifstream in(mPath + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string mPath;
};

} // namespace Vantrel::test
