// Test tooling, preloaded into the scheduler program (LD_PRELOAD): the first rename whose
// source or target path ends with $VT_TEST_RENAME_FAIL fails with the errno number in
// $VT_TEST_RENAME_ERRNO (EXDEV when unset); every other rename, and every later one, is
// the C library's. A restore can so be made to fail part-way through its file moves,
// and a second restore in the same process goes through.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>

namespace {

std::atomic<bool> gFired{false};

bool endsWith(const char* path, const char* suffix)
{
    const std::size_t length = std::strlen(path);
    const std::size_t tail = std::strlen(suffix);
    return length >= tail && std::strcmp(path + length - tail, suffix) == 0;
}

/// True once: for the first rename that names the marked path.
bool failThis(const char* from, const char* to)
{
    const char* marker = std::getenv("VT_TEST_RENAME_FAIL");
    if (marker == nullptr || *marker == '\0' || from == nullptr || to == nullptr ||
        (!endsWith(from, marker) && !endsWith(to, marker))) {
        return false;
    }
    bool expected = false;
    return gFired.compare_exchange_strong(expected, true);
}

int fail()
{
    const char* number = std::getenv("VT_TEST_RENAME_ERRNO");
    errno = number != nullptr && *number != '\0' ? std::atoi(number) : EXDEV;
    return -1;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (failThis(from, to)) {
        return fail();
    }
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (failThis(from, to)) {
        return fail();
    }
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (failThis(from, to)) {
        return fail();
    }
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(fromFolder, from, toFolder, to, flags);
}
