#include "platform/CrashHandler.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>

namespace Vantrel::platform {

namespace {

// Everything the handler reads is in fixed storage filled at install time, because
// nothing may be allocated once a signal has arrived.
constexpr std::size_t kTextSize = 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct HandlerState {
    char folder[kTextSize] = {};
    char appName[kTextSize] = {};
    char appVersion[kTextSize] = {};
    char fallbackId[40] = {};
    CrashCallback callback = nullptr;
    bool installed[kSignalCount] = {};
    struct sigaction previous[kSignalCount] = {};
    std::terminate_handler previousTerminate = nullptr;
    bool terminateInstalled = false;
};

HandlerState gState;
std::atomic<long> gCrashingThread{0};
std::atomic<bool> gDumpDone{false};
alignas(16) char gAltStack[64 * 1024];

void copyText(char (&target)[kTextSize], const std::string& text)
{
    const auto length = std::min(text.size(), kTextSize - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

/// Appends into a fixed buffer without allocating; text beyond the end is cut.
class Line {
public:
    Line& add(const char* text)
    {
        while (*text != '\0' && mLength < sizeof mText - 1) {
            mText[mLength++] = *text++;
        }
        mText[mLength] = '\0';
        return *this;
    }
    Line& decimal(long long value)
    {
        char digits[24];
        int count = 0;
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) {
            add("-");
        }
        char out[2] = {};
        while (count > 0) {
            out[0] = digits[--count];
            add(out);
        }
        return *this;
    }
    Line& hex(unsigned long long value, int width)
    {
        char out[2] = {};
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
            out[0] = "0123456789abcdef"[(value >> shift) & 0xf];
            add(out);
        }
        return *this;
    }
    [[nodiscard]] const char* text() const { return mText; }

private:
    char mText[kTextSize * 2 + 64] = {};
    std::size_t mLength = 0;
};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

/// A random identifier in the form "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x".
void makeId(char (&id)[40])
{
    unsigned char bytes[16] = {};
    bool random = false;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        random = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        close(fd);
    }
    if (!random) {
        std::memcpy(id, gState.fallbackId, sizeof id);
        return;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    int position = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id[position++] = '-';
        }
        id[position++] = "0123456789abcdef"[bytes[i] >> 4];
        id[position++] = "0123456789abcdef"[bytes[i] & 0xf];
    }
    id[position] = '\0';
}

void writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const auto written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void copyFile(const char* path, int to)
{
    const int from = open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const auto count = read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        writeAll(to, buffer, static_cast<std::size_t>(count));
    }
    close(from);
}

/// Writes the dump and runs the callback. reason is null for a signal.
void writeDump(int signal, int code, const void* address, const char* reason, const char* detail)
{
    if (gDumpDone.exchange(true)) {
        return;
    }
    char id[40] = {};
    makeId(id);
    // The folder may have gone since start; mkdir is async-signal-safe.
    mkdir(gState.folder, 0755);
    Line path;
    path.add(gState.folder);
    const auto folderLength = std::strlen(gState.folder);
    if (folderLength > 0 && gState.folder[folderLength - 1] != '/') {
        path.add("/");
    }
    path.add(id).add(".dmp");
    const int fd = open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        safeWrite(fd, Line().add("crash dump\napplication: ").add(gState.appName)
                          .add("\nversion: ").add(gState.appVersion).add("\n").text());
        safeWrite(fd, Line().add("pid: ").decimal(getpid())
                          .add("\nthread: ").decimal(syscall(SYS_gettid)).add("\n").text());
        if (reason != nullptr) {
            safeWrite(fd, Line().add("reason: ").add(reason).add("\n").text());
            if (detail != nullptr) {
                safeWrite(fd, Line().add("detail: ").add(detail).add("\n").text());
            }
        } else {
            safeWrite(fd, Line().add("signal: ").decimal(signal).add(" (").add(signalName(signal))
                              .add(")\ncode: ").decimal(code).add("\naddress: 0x")
                              .hex(reinterpret_cast<std::uintptr_t>(address), 16).add("\n").text());
        }
        safeWrite(fd, "backtrace:\n");
        void* frames[128];
        const int depth = backtrace(frames, 128);
        backtrace_symbols_fd(frames, depth, fd);
        safeWrite(fd, "memory map:\n");
        copyFile("/proc/self/maps", fd);
        close(fd);
    }
    const auto callback = gState.callback != nullptr ? gState.callback : &printDumpOutcome;
    callback(gState.folder, id, fd >= 0);
}

void restoreDefaultAndRaise(int signal)
{
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // A fault re-executes its instruction when the handler returns and then meets the
    // default action; an ignored or blocked raise ends here.
    if (signal == SIGABRT || signal == SIGTRAP || signal == SIGSYS) {
        _exit(128 + signal);
    }
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const long self = syscall(SYS_gettid);
    long expected = 0;
    if (!gCrashingThread.compare_exchange_strong(expected, self) && expected != self) {
        // Another thread is writing the dump; it ends the process when done.
        for (;;) {
            pause();
        }
    }
    if (expected != self) {
        writeDump(signal, info != nullptr ? info->si_code : 0, info != nullptr ? info->si_addr : nullptr,
                  nullptr, nullptr);
    }
    restoreDefaultAndRaise(signal);
}

[[noreturn]] void onTerminate()
{
    const char* detail = "no active exception";
    std::string what;
    if (auto current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        what = type != nullptr ? type->name() : "unknown";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what += ": ";
            what += e.what();
        } catch (...) {
        }
        detail = what.c_str();
    }
    const long self = syscall(SYS_gettid);
    long expected = 0;
    if (gCrashingThread.compare_exchange_strong(expected, self)) {
        writeDump(SIGABRT, 0, nullptr, "std::terminate", detail);
    } else if (expected != self) {
        // Another thread is writing the dump; it ends the process when done, which an
        // abort from here would do before the dump is whole.
        for (;;) {
            pause();
        }
    }
    restoreDefaultAndRaise(SIGABRT);
    _exit(128 + SIGABRT);
}

bool handles(int signal, unsigned types)
{
    if (signal == SIGABRT) {
        return (types & kCrashRuntimeAborts) != 0;
    }
    return (types & kCrashFatalSignals) != 0;
}

} // namespace

void safeWrite(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

bool printDumpOutcome(const char* folder, const char* id, bool succeeded)
{
    safeWrite(STDOUT_FILENO, succeeded ? "dump result: 1\n" : "dump result: 0\n");
    safeWrite(STDOUT_FILENO, Line().add("dump path: ").add(folder).add("\n").text());
    safeWrite(STDOUT_FILENO, Line().add("dump id: ").add(id).add("\n").text());
    return succeeded;
}

bool installCrashHandler(const CrashHandlerConfig& config)
{
    removeCrashHandler();
    if (config.handlerTypes == 0) {
        return true;
    }
    copyText(gState.folder, config.dumpFolder);
    copyText(gState.appName, config.appName);
    copyText(gState.appVersion, config.appVersion);
    gState.callback = config.callback;
    gDumpDone = false;
    gCrashingThread = 0;
    std::error_code ignored;
    std::filesystem::create_directories(config.dumpFolder, ignored);
    // The first backtrace() loads the unwinder, which allocates: do it now, not in a crash.
    void* warmUp[4];
    backtrace(warmUp, 4);
    makeId(gState.fallbackId);

    // A stack overflow leaves no stack for the handler; give this thread a spare one.
    stack_t spare{};
    spare.ss_sp = gAltStack;
    spare.ss_size = sizeof gAltStack;
    sigaltstack(&spare, nullptr);

    bool ok = true;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (!handles(kSignals[i], config.handlerTypes)) {
            continue;
        }
        struct sigaction action{};
        action.sa_sigaction = &onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(kSignals[i], &action, &gState.previous[i]) == 0) {
            gState.installed[i] = true;
        } else {
            ok = false;
        }
    }
    if ((config.handlerTypes & (kCrashFatalSignals | kCrashPureVirtual)) != 0) {
        gState.previousTerminate = std::set_terminate(&onTerminate);
        gState.terminateInstalled = true;
    }
    return ok;
}

void removeCrashHandler()
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (gState.installed[i]) {
            sigaction(kSignals[i], &gState.previous[i], nullptr);
            gState.installed[i] = false;
        }
    }
    if (gState.terminateInstalled) {
        std::set_terminate(gState.previousTerminate);
        gState.terminateInstalled = false;
    }
}

} // namespace Vantrel::platform
