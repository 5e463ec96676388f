#include "mediaserver/Logger.hpp"

#include "common/log/Timestamp.hpp"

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

Logger::Logger() {
    // The relay is the process's only user of common/log's parameters: its statements
    // (from shared libraries) go into the relay's file instead of nowhere.
    LogParam& param = LoggerInstance::instance().param();
    param.outputFunction = [](const char* text, std::size_t length, bool) {
        Logger::instance().writeCommonLine(text, length);
    };
}

void Logger::open(const std::string& path, LogLevel level, std::uint32_t maxLines, bool toStderr) {
    setLevel(level);
    std::lock_guard lock(mMutex);
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mPath = path;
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
    LoggerInstance::instance().param().level = static_cast<int>(level);
}

void Logger::setSink(Sink sink) {
    std::lock_guard lock(mMutex);
    mSink = std::move(sink);
}

const char* Logger::toString(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
    }
    return "?";
}

LogLevel Logger::parseLevel(std::string_view text, LogLevel fallback) {
    for (auto level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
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

void Logger::appendLocked(std::string_view fileLine, std::string_view stderrLine) {
    if (mFile != nullptr) {
        std::fwrite(fileLine.data(), 1, fileLine.size(), mFile);
        std::fflush(mFile);
        if (++mLines >= mMaxLines) {
            rotateLocked();
        }
    }
    if (mToStderr) {
        std::fwrite(stderrLine.data(), 1, stderrLine.size(), stderr);
    }
}

void Logger::writeCommonLine(const char* text, std::size_t length) {
    std::lock_guard lock(mMutex);
    appendLocked({text, length}, {text, length});
}

void Logger::write(LogLevel level, const std::string& line) {
    // The stamp comes from common/log's clock, so a test's log clock holds here too.
    const Timestamp now = Timestamp::now();
    const std::time_t seconds = static_cast<std::time_t>(now.seconds());
    const auto millis = static_cast<int>((now.micros() / 1000) % 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    const std::string head = std::string(toString(level)) + " " + stamp + " ";
    const std::string tail = std::to_string(static_cast<long>(::syscall(SYS_gettid))) + " | " + line + "\n";

    Sink sink;
    {
        std::lock_guard lock(mMutex);
        appendLocked(head + "VantMediaServer " + tail, head + tail);
        sink = mSink;
    }
    if (sink) {
        sink(level, line);
    }
}

} // namespace Vantrel::relay
