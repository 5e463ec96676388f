#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Vantrel::test {

/// A fresh folder under VT_TEST_ROOT (or /tmp), removed with everything in it afterwards.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "vantrel")
    {
        const char* root = std::getenv("VT_TEST_ROOT");
        std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/" + prefix + ".XXXXXX";
        const char* made = mkdtemp(pattern.data());
        mPath = made != nullptr ? made : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!mPath.empty()) {
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace Vantrel::test
