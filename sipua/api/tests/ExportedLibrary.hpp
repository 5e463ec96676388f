#pragma once
#include "VtTestPaths.hpp"

#include <dlfcn.h>

#include <string>

namespace Vantrel::test {

/// The built shared libraries of the exported functions, by path, as a host finds them.
inline std::string productLibraryPath() { return std::string(VT_BINARY_DIR) + "/sipua/api/libVantrelServerBase.so"; }
inline std::string testLibraryPath()
{
    return std::string(VT_BINARY_DIR) + "/sipua/api/tests/libVantrelServerBaseForTests.so";
}

/// A library loaded with dlopen and closed with it.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) : mHandle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary()
    {
        if (mHandle != nullptr) {
            ::dlclose(mHandle);
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    [[nodiscard]] bool loaded() const { return mHandle != nullptr; }
    [[nodiscard]] void* handle() const { return mHandle; }
    /// The export `name` as a pointer of type Function; null when it is missing.
    template <typename Function>
    [[nodiscard]] Function bind(const char* name) const
    {
        return reinterpret_cast<Function>(::dlsym(mHandle, name));
    }

private:
    void* mHandle;
};

} // namespace Vantrel::test
