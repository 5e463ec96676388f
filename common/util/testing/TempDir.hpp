#pragma once

#include <string>

namespace Vantrel::test {

/// A fresh folder under VT_TEST_ROOT (or the system's temporary folder), removed with
/// everything in it when the object goes. path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return mPath; }
    [[nodiscard]] std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace Vantrel::test
