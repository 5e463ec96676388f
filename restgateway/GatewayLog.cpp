#include "restgateway/GatewayLog.hpp"

#include <atomic>
#include <cstdio>

namespace Vantrel {

namespace {

GatewayLog::Sink& sinkSlot()
{
    static GatewayLog::Sink sink;
    return sink;
}

std::atomic<int>& levelSlot()
{
    static std::atomic<int> level{static_cast<int>(LogLevel::Warning)};
    return level;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    }
    return "?";
}

} // namespace

void GatewayLog::setSink(Sink sink) { sinkSlot() = std::move(sink); }

void GatewayLog::setLevel(LogLevel level) { levelSlot().store(static_cast<int>(level)); }

bool GatewayLog::enabled(LogLevel level) { return static_cast<int>(level) <= levelSlot().load(); }

void GatewayLog::write(LogLevel level, const std::string& line)
{
    if (const auto& sink = sinkSlot()) {
        sink(level, line);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", levelName(level), line.c_str());
}

} // namespace Vantrel
