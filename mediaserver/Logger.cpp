#include "mediaserver/Logger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vantrel::relay {

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::open(const std::string& path, LogLevel level, std::uint32_t maxLines, bool toStderr) {
    std::lock_guard lock(mMutex);
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mPath = path;
    mLevel = static_cast<int>(level);
    mMaxLines = maxLines == 0 ? 1 : maxLines;
    mToStderr = toStderr;
    mLines = 0;
    if (!mPath.empty()) {
        mFile = std::fopen(mPath.c_str(), "a");
    }
}

void Logger::close() {
    std::lock_guard lock(mMutex);
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mPath.clear();
}

void Logger::setLevel(LogLevel level) {
    std::lock_guard lock(mMutex);
    mLevel = static_cast<int>(level);
}

void Logger::setSink(Sink sink) {
    std::lock_guard lock(mMutex);
    mSink = std::move(sink);
}

const char* Logger::toString(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    }
    return "?";
}

LogLevel Logger::parseLevel(std::string_view text, LogLevel fallback) {
    for (auto level : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
        const char* name = toString(level);
        if (text.size() == std::char_traits<char>::length(name) &&
            strncasecmp(text.data(), name, text.size()) == 0) {
            return level;
        }
    }
    return fallback;
}

void Logger::rotateLocked() {
    std::fclose(mFile);
    const std::string old = mPath + ".old";
    std::remove(old.c_str());
    std::rename(mPath.c_str(), old.c_str());
    mFile = std::fopen(mPath.c_str(), "a");
    mLines = 0;
}

void Logger::write(LogLevel level, const std::string& line) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    const auto tid = static_cast<long>(::syscall(SYS_gettid));

    Sink sink;
    {
        std::lock_guard lock(mMutex);
        if (mFile != nullptr) {
            std::fprintf(mFile, "%s %s VantMediaServer %ld | %s\n", toString(level), stamp, tid, line.c_str());
            std::fflush(mFile);
            if (++mLines >= mMaxLines) {
                rotateLocked();
            }
        }
        if (mToStderr) {
            std::fprintf(stderr, "%s %s %ld | %s\n", toString(level), stamp, tid, line.c_str());
        }
        sink = mSink;
    }
    if (sink) {
        sink(level, line);
    }
}

} // namespace Vantrel::relay
