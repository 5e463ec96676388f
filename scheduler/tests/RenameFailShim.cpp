// Test tooling, preloaded into the scheduler program (LD_PRELOAD): the first rename whose
// source or target path ends with $VT_TEST_RENAME_FAIL fails with the errno number in
// $VT_TEST_RENAME_ERRNO (EXDEV when unset); every other rename, and every later one, is
// the C library's. A restore can so be made to fail part-way through its file moves,
// and a second restore in the same process goes through.
// With $VT_TEST_OPEN_UNLINK set to "SUFFIX=PATH", the first open of a path ending with
// SUFFIX first removes the file PATH, as a user deleting it at that moment would.
// With $VT_TEST_KILL set, the process ends by SIGKILL right after a rename that names a
// path ending with it, or right before it opens such a path: a restore ended abruptly.
// With $VT_TEST_LINK_FAIL set, every hard link whose source or target path ends with it
// fails with the errno number in $VT_TEST_LINK_ERRNO (EPERM when unset), as on a file
// system without hard links.
// With $VT_TEST_KILL_CREATED set, the process ends by SIGKILL as soon as it has made a
// path ending with it appear: right after a rename or link to it, or an open of it with
// O_CREAT (before anything is written into it): a backup ended while its archive is put
// in place.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> gFired{false};
std::atomic<bool> gUnlinked{false};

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

/// Once: removes the victim named by $VT_TEST_OPEN_UNLINK when `path` is the trigger.
void unlinkOnOpen(const char* path)
{
    const char* spec = std::getenv("VT_TEST_OPEN_UNLINK");
    const char* equals = spec != nullptr ? std::strchr(spec, '=') : nullptr;
    if (equals == nullptr || equals == spec || path == nullptr) {
        return;
    }
    const auto tail = static_cast<std::size_t>(equals - spec);
    const std::size_t length = std::strlen(path);
    if (length < tail || std::strncmp(path + length - tail, spec, tail) != 0) {
        return;
    }
    bool expected = false;
    if (gUnlinked.compare_exchange_strong(expected, true)) {
        (void)::unlink(equals + 1);
    }
}

bool killMarked(const char* path)
{
    const char* marker = std::getenv("VT_TEST_KILL");
    return marker != nullptr && *marker != '\0' && path != nullptr && endsWith(path, marker);
}

/// Ends the process, as a kill or a power cut would, once `done` renamed a marked path.
int killAfter(int done, const char* from, const char* to)
{
    if (done == 0 && (killMarked(from) || killMarked(to))) {
        ::kill(::getpid(), SIGKILL);
    }
    return done;
}

/// Ends the process once `done` made a path ending with $VT_TEST_KILL_CREATED appear.
int killIfCreated(int done, const char* path)
{
    const char* marker = std::getenv("VT_TEST_KILL_CREATED");
    if (done >= 0 && marker != nullptr && *marker != '\0' && path != nullptr && endsWith(path, marker)) {
        ::kill(::getpid(), SIGKILL);
    }
    return done;
}

bool needsMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int fail(const char* variable = "VT_TEST_RENAME_ERRNO", int fallback = EXDEV)
{
    const char* number = std::getenv(variable);
    errno = number != nullptr && *number != '\0' ? std::atoi(number) : fallback;
    return -1;
}

bool linkFails(const char* from, const char* to)
{
    const char* marker = std::getenv("VT_TEST_LINK_FAIL");
    return marker != nullptr && *marker != '\0' && from != nullptr && to != nullptr &&
           (endsWith(from, marker) || endsWith(to, marker));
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
    return killIfCreated(killAfter(next(from, to), from, to), to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (failThis(from, to)) {
        return fail();
    }
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return killIfCreated(killAfter(next(fromFolder, from, toFolder, to), from, to), to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (failThis(from, to)) {
        return fail();
    }
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return killIfCreated(killAfter(next(fromFolder, from, toFolder, to, flags), from, to), to);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    if (linkFails(from, to)) {
        return fail("VT_TEST_LINK_ERRNO", EPERM);
    }
    static const auto next = real<int (*)(const char*, const char*)>("link");
    return killIfCreated(next(from, to), to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    if (linkFails(from, to)) {
        return fail("VT_TEST_LINK_ERRNO", EPERM);
    }
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return killIfCreated(next(fromFolder, from, toFolder, to, flags), to);
}

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    unlinkOnOpen(path);
    if (killMarked(path)) {
        ::kill(::getpid(), SIGKILL);
    }
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    const int fd = next(path, flags, mode);
    return (flags & O_CREAT) != 0 ? killIfCreated(fd, path) : fd;
}

extern "C" int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    unlinkOnOpen(path);
    if (killMarked(path)) {
        ::kill(::getpid(), SIGKILL);
    }
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    const int fd = next(path, flags, mode);
    return (flags & O_CREAT) != 0 ? killIfCreated(fd, path) : fd;
}
