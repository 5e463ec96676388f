#include "sipua/callmanager/LibraryLog.hpp"

#include "sipua/api/HostLogLevel.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel {
namespace {

constexpr int kOff = -1;
constexpr int kSystemLog = 5;
constexpr int kAboveEveryLevel = static_cast<int>(LogLevel::Fatal) + 1;

} // namespace

LibraryLog::~LibraryLog()
{
    if (mWriterStarted) {
        LoggerInstance::instance().shutdown();
    }
}

void LibraryLog::setUp(const std::string& folder, int level)
{
    auto& logger = LoggerInstance::instance();
    // The system log of level 5 is not written yet: like "off", it ignores the folder.
    if (level == kOff || level == kSystemLog || folder.empty()) {
        logger.param().level = kAboveEveryLevel;
        logger.setEcho(false);
        return;
    }
    AsyncLogging::Options options;
    options.rollSize = kLargestFile;
    if (!logger.init(folder + kFilePrefix, std::move(options))) {
        logger.param().level = kAboveEveryLevel;
        logger.setEcho(false);
        return;
    }
    mWriterStarted = true;
    mFileBase = folder + kFilePrefix;
    // A library writes to its file only: the host's console is the host's.
    logger.setEcho(false);
    // The host's levels as its log lines use them (level 5 is dealt with above); any other
    // level logs everything.
    logger.setLevel(hostLogLevel(level).value_or(LogLevel::Debug));
}

} // namespace Vantrel
