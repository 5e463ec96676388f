#include "common/util/testing/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Vantrel::test {

TempDir::TempDir(const std::string& prefix)
{
    const char* root = std::getenv("VT_TEST_ROOT");
    const std::string base = root != nullptr && *root != '\0' ? std::string(root) : fs::temp_directory_path().string();
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        mPath = pattern;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!mPath.empty()) {
        fs::remove_all(mPath, ec);
    }
}

}  // namespace Vantrel::test
