#include "common/log/SipLogSink.hpp"

#include "common/log/Logger.hpp"
#include "sip/util/Log.hpp"

namespace Vantrel {

namespace {

LogLevel levelOf(sip::LogLevel level)
{
    switch (level) {
    case sip::LogLevel::Crit:
    case sip::LogLevel::Err: return LogLevel::Error;
    case sip::LogLevel::Warning: return LogLevel::Warn;
    case sip::LogLevel::Info: return LogLevel::Info;
    case sip::LogLevel::Debug: return LogLevel::Debug;
    case sip::LogLevel::Stack: return LogLevel::Trace;
    }
    return LogLevel::Info;
}

} // namespace

void installSipLogSink()
{
    sip::Log::setExternalLogger([](const sip::LogRecord& record) {
        const LogLevel level = levelOf(record.level);
        if (logEnabled(level)) {
            Logger out(level, record.file != nullptr ? record.file : "sip", record.line);
            out.stream() << record.subsystem << " ";
            if (!record.context.empty())
                out.stream() << "[" << record.context << "] ";
            out.stream() << record.text;
        }
        return false;
    });
}

} // namespace Vantrel
