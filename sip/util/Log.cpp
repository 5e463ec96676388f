#include "sip/util/Log.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace sip {
namespace {
std::atomic<int> gLevel{static_cast<int>(LogLevel::Warning)};
std::mutex gMutex;
std::shared_ptr<const ExternalLogger> gLogger;
thread_local std::string tContext;

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Crit: return "CRIT";
    case LogLevel::Err: return "ERR";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Stack: return "STACK";
    }
    return "?";
}
} // namespace

void Log::setLevel(LogLevel level) noexcept { gLevel = static_cast<int>(level); }

bool Log::enabled(LogLevel level) noexcept { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }

void Log::setExternalLogger(ExternalLogger logger)
{
    auto shared = logger ? std::make_shared<const ExternalLogger>(std::move(logger)) : nullptr;
    std::lock_guard lock(gMutex);
    gLogger = std::move(shared);
}

std::string Log::setContext(std::string context)
{
    std::swap(context, tContext);
    return context;
}

void Log::write(LogLevel level, std::string_view subsystem, const char* file, int line, std::string_view text)
{
    const LogRecord record{level, subsystem, file, line, text, tContext};
    std::shared_ptr<const ExternalLogger> logger;
    {
        std::lock_guard lock(gMutex);
        logger = gLogger;
    }
    // The hook runs outside the lock: it may log through other means or take its own locks.
    bool alsoDefault = true;
    if (logger)
        alsoDefault = (*logger)(record);
    if (alsoDefault)
        std::fprintf(stderr, "%s %.*s %s:%d [%s] %.*s\n", levelName(level), static_cast<int>(subsystem.size()),
                     subsystem.data(), file, line, tContext.c_str(), static_cast<int>(text.size()), text.data());
}

} // namespace sip
