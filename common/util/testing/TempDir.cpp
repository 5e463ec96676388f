#include "common/util/testing/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Vantrel::test {

TempDir::TempDir(const std::string& prefix)
{
    const char* root = std::getenv("VT_TEST_ROOT");
    std::string pattern =
        (root != nullptr ? std::string(root) : fs::temp_directory_path().string()) + "/" + prefix + ".XXXXXX";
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
