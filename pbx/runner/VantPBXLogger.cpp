#include "pbx/runner/VantPBXLogger.hpp"

#include "common/log/Logger.hpp"
#include "common/log/SipLogSink.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <mutex>

namespace VantPBX {

bool VantPBXLogger::open(const std::string& basePath, bool console)
{
    static std::once_flag once;
    static bool opened = false;
    std::call_once(once, [&basePath] {
        opened = Vantrel::LoggerInstance::instance().init(basePath);
        Vantrel::installSipLogSink();
    });
    auto& logger = Vantrel::LoggerInstance::instance();
    logger.setEcho(console);
    logger.setEchoFrom(Vantrel::LogLevel::Error);
    return opened;
}

bool VantPBXLogger::setLevel(const std::string& level)
{
    const std::string text = level.empty() ? std::string("NONE") : boost::algorithm::to_upper_copy(level);
    if (text != "DEBUG" && text != "INFO" && text != "NONE")
        return false;
    Vantrel::LoggerInstance::instance().setLevel(text == "DEBUG"  ? Vantrel::LogLevel::Debug
                                                 : text == "INFO" ? Vantrel::LogLevel::Info
                                                                  : Vantrel::LogLevel::Warn);
    return true;
}

} // namespace VantPBX
