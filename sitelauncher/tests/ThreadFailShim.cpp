// Test tooling, preloaded into the launcher (LD_PRELOAD): with $VT_TEST_THREAD_LIMIT set
// to N, the first N threads the process creates are made and every later pthread_create
// fails with EAGAIN, as when a process or thread limit is reached. The shim takes both
// variables out of the environment as it loads, so the children the launcher starts
// (which inherit its environment) run without it.

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<long> gLeft{-1};  // threads still allowed; -1: no limit

__attribute__((constructor)) void readLimit()
{
    if (const char* limit = std::getenv("VT_TEST_THREAD_LIMIT"); limit != nullptr && *limit != '\0') {
        gLeft = std::atol(limit);
    }
    ::unsetenv("VT_TEST_THREAD_LIMIT");
    ::unsetenv("LD_PRELOAD");
}

/// False once the allowance is used up.
bool mayCreate()
{
    long left = gLeft.load();
    while (left != -1) {
        if (left == 0) {
            return false;
        }
        if (gLeft.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return true;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                              void* argument)
{
    if (!mayCreate()) {
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, entry, argument);
}
