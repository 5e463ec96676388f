#include "common/log/Logger.hpp"

#include "common/log/LogPath.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Vantrel {

namespace {

constexpr const char* kLevelNames[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL ", "TIME  "};

std::atomic<LogParam*> gParam{nullptr};

thread_local std::int64_t tCachedSecond = INT64_MIN;
thread_local char tCachedTime[80];
thread_local char tThreadId[32];
thread_local std::size_t tThreadIdLength = 0;

} // namespace

LogParam::LogParam()
{
    outputFunction = [this](const char* text, std::size_t length, bool echoLine) { output(text, length, echoLine); };
    flushFunction = [this] { flush(); };
}

void LogParam::output(const char* text, std::size_t length, bool echoLine) const
{
    if (auto* logging = backEnd.load()) {
        logging->append(text, length);
    }
    if (echoLine) {
        std::fwrite(text, 1, length, stdout);
    }
}

void LogParam::flush() const
{
    std::fflush(stdout);
}

LogParam* logParam()
{
    return gParam.load(std::memory_order_acquire);
}

LoggerInstance& LoggerInstance::instance()
{
    static LoggerInstance instance;
    return instance;
}

LoggerInstance::~LoggerInstance()
{
    shutdown();
}

bool LoggerInstance::init(const std::string& basePath)
{
    return init(basePath, AsyncLogging::Options{});
}

LogParam& LoggerInstance::param()
{
    if (gParam.load() == nullptr) {
        // Kept to the end of the process: threads read it without a lock.
        gParam.store(new LogParam, std::memory_order_release);
    }
    return *gParam.load();
}

bool LoggerInstance::init(const std::string& basePath, AsyncLogging::Options options)
{
    LogParam* param = &this->param();
    std::string folder;
    if (dirName(basePath, folder) == 0 && !pathExists(folder) && makeDirectories(folder) != 0) {
        std::fputs("make log directory error!", stderr);
        return false;
    }
    auto logging = std::make_unique<AsyncLogging>(basePath, std::move(options));
    logging->start();
    auto previous = std::move(mLogging);
    mLogging = std::move(logging);
    param->backEnd.store(mLogging.get());
    if (previous) {
        previous->stop();
    }
    param->level = static_cast<int>(LogLevel::Info);
    param->echo = true;
    return true;
}

void LoggerInstance::setLevel(LogLevel level)
{
    if (LogParam* param = logParam()) {
        param->level = static_cast<int>(level);
    }
}

void LoggerInstance::setEcho(bool echo)
{
    if (LogParam* param = logParam()) {
        param->echo = echo;
    }
}

void LoggerInstance::setEchoFrom(LogLevel level)
{
    param().echoFrom = static_cast<int>(level);
}

void LoggerInstance::shutdown()
{
    if (LogParam* param = logParam()) {
        param->backEnd.store(nullptr);
    }
    if (mLogging) {
        mLogging->stop();
        mLogging.reset();
    }
}

const char* Logger::baseName(const char* file)
{
    const char* slash = std::strrchr(file, '\\');
    return slash != nullptr ? slash + 1 : file;
}

Logger::Logger(LogLevel level, const char* file, int line)
    : mTime(Timestamp::now()), mLevel(level), mLine(line), mBaseName(baseName(file))
{
    formatTime();
    if (tThreadIdLength == 0) {
        tThreadIdLength = static_cast<std::size_t>(
            std::snprintf(tThreadId, sizeof tThreadId, "%ld ", static_cast<long>(syscall(SYS_gettid))));
    }
    mStream.append(tThreadId, tThreadIdLength);
    mStream.append(kLevelNames[static_cast<int>(level)], 6);
}

void Logger::formatTime()
{
    const auto seconds = mTime.seconds();
    const auto micro = static_cast<int>(mTime.micros() - seconds * Timestamp::kMicrosPerSecond);
    if (seconds != tCachedSecond) {
        tCachedSecond = seconds;
        const std::time_t whole = static_cast<std::time_t>(seconds);
        std::tm fields{};
        gmtime_r(&whole, &fields);
        std::snprintf(tCachedTime, sizeof tCachedTime, "%4d%02d%02d %02d:%02d:%02d", fields.tm_year + 1900,
                      fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    }
    mStream.append(tCachedTime, 17);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06dZ ", micro);
    mStream.append(fraction, 9);
}

void Logger::finish()
{
    mStream << " - " << mBaseName << ":" << mLine << "\n";
}

Logger::~Logger()
{
    finish();
    const LogParam* param = logParam();
    if (param != nullptr) {
        const auto& buffer = mStream.buffer();
        const bool echo = param->echo.load() || static_cast<int>(mLevel) >= param->echoFrom.load();
        param->outputFunction(buffer.data(), buffer.length(), echo);
    }
    if (mLevel == LogLevel::Fatal) {
        if (param != nullptr && param->echo) {
            param->flushFunction();
        }
        // The fatal line is the one most worth keeping: write out what the back end
        // holds before the process ends.
        if (param != nullptr) {
            if (auto* logging = param->backEnd.load()) {
                logging->stop();
            }
        }
        std::abort();
    }
}

} // namespace Vantrel
