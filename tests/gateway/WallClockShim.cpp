// Preloaded into a program under test to step its wall clock: CLOCK_REALTIME (and
// time, gettimeofday) read the real time plus a number of seconds that the test
// writes into the file named by VT_WALL_CLOCK_FILE. With VT_WALL_CLOCK_FROZEN=1 the
// wall clock stands at the real time of its first reading, so only the steps move it.
//
// Nothing here allocates or looks symbols up: under jemalloc a symbol look-up from
// inside the clock can deadlock on the allocator's start-up lock. The real time comes
// from the system call, and the file is mapped once and read in place (the test
// rewrites it without truncating, so the mapping never loses its page).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

constexpr std::size_t kFileBytes = 32;

std::atomic<const char*> gOffsetText{nullptr};
std::atomic<bool> gMapTried{false};
std::atomic<long long> gFrozenNanos{-1};

int realClock(clockid_t clock, timespec* out)
{
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, out));
}

const char* offsetText()
{
    if (const char* text = gOffsetText.load(std::memory_order_acquire))
        return text;
    if (gMapTried.exchange(true))
        return gOffsetText.load(std::memory_order_acquire);
    const char* path = std::getenv("VT_WALL_CLOCK_FILE");
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* mapped = ::mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return nullptr;
    gOffsetText.store(static_cast<const char*>(mapped), std::memory_order_release);
    return static_cast<const char*>(mapped);
}

/// The seconds written in the file: an optional sign and decimal digits.
long long offsetSeconds()
{
    const char* text = offsetText();
    if (text == nullptr)
        return 0;
    std::size_t i = 0;
    while (i < kFileBytes && text[i] == ' ')
        ++i;
    const bool negative = i < kFileBytes && text[i] == '-';
    if (negative)
        ++i;
    long long value = 0;
    for (; i < kFileBytes && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

bool frozen()
{
    const char* flag = std::getenv("VT_WALL_CLOCK_FROZEN");
    return flag != nullptr && flag[0] == '1';
}

int wallClock(clockid_t clock, timespec* out)
{
    timespec now{};
    const int result = realClock(clock, &now);
    if (result != 0)
        return result;
    long long nanos = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    if (frozen()) {
        long long expected = -1;
        if (!gFrozenNanos.compare_exchange_strong(expected, nanos))
            nanos = expected;
    }
    nanos += offsetSeconds() * 1000000000LL;
    out->tv_sec = static_cast<time_t>(nanos / 1000000000LL);
    out->tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, timespec* out) noexcept
{
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)
        return wallClock(clock, out);
    return realClock(clock, out);
}

__attribute__((visibility("default"))) int gettimeofday(timeval* __restrict out, void* __restrict) noexcept
{
    timespec now{};
    const int result = wallClock(CLOCK_REALTIME, &now);
    if (result == 0) {
        out->tv_sec = now.tv_sec;
        out->tv_usec = now.tv_nsec / 1000;
    }
    return result;
}

__attribute__((visibility("default"))) time_t time(time_t* out) noexcept
{
    timespec now{};
    (void)wallClock(CLOCK_REALTIME, &now);
    if (out != nullptr)
        *out = now.tv_sec;
    return now.tv_sec;
}

} // extern "C"
