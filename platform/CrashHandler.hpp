#pragma once

#include <string>

namespace Vantrel::platform {

/// Kinds of crash the handler takes over, as a bit set.
inline constexpr unsigned kCrashFatalSignals = 1;   // SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, unhandled C++ exceptions
inline constexpr unsigned kCrashRuntimeAborts = 2;  // SIGABRT raised by the C and C++ runtimes
inline constexpr unsigned kCrashPureVirtual = 4;    // std::terminate (pure virtual calls end there)
inline constexpr unsigned kCrashAll = 7;

/// Called once after a dump attempt, inside the crashing context: it may use only
/// async-signal-safe calls. Its result is not used; the process ends afterwards.
using CrashCallback = bool (*)(const char* folder, const char* id, bool succeeded);

struct CrashHandlerConfig {
    std::string dumpFolder;          // created when missing
    std::string appName;
    std::string appVersion;
    unsigned handlerTypes = kCrashAll;
    CrashCallback callback = nullptr;  // nullptr: printDumpOutcome
};

/// Installs the process-wide crash handler, replacing one installed before. A crash
/// writes "<folder>/<guid>.dmp" (signal, faulting address, backtrace of the crashing
/// thread, memory map), runs the callback, and then lets the signal take its default
/// course so that a core file follows where the system allows one. Handler types 0
/// install nothing. Returns false when a signal handler could not be set.
/// Thread: call while the program starts, before other threads run.
[[nodiscard]] bool installCrashHandler(const CrashHandlerConfig& config);

/// Restores the handlers that were in place before installCrashHandler.
void removeCrashHandler();

/// Writes text to a descriptor with write(2) only; safe inside a signal handler.
void safeWrite(int fd, const char* text);

/// The default outcome lines on standard output: "dump result: ", "dump path: ",
/// "dump id: ", each followed by its value and a line end.
bool printDumpOutcome(const char* folder, const char* id, bool succeeded);

} // namespace Vantrel::platform
