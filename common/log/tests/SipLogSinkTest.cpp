#include "common/log/SipLogSink.hpp"

#include "common/log/Logger.hpp"
#include "common/log/tests/TestClock.hpp"
#include "sip/util/Log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel;

TEST(SipLogSink, stackLinesGoThroughTheProcessLoggerWithTheirUtcStamp)
{
    setLogClock(std::make_shared<test::ManualClock>(test::kJan31At230405));
    auto& param = LoggerInstance::instance().param();
    const auto saved = param.outputFunction;
    std::vector<std::string> lines;
    param.outputFunction = [&](const char* text, std::size_t length, bool) { lines.emplace_back(text, length); };
    param.level = static_cast<int>(LogLevel::Info);
    sip::Log::setLevel(sip::LogLevel::Debug);
    installSipLogSink();

    {
        sip::LogContextScope scope("call-7");
        SIP_LOG(sip::LogLevel::Err, "transport down");
        SIP_LOG(sip::LogLevel::Crit, "critical");
    }
    SIP_LOG(sip::LogLevel::Debug, "below the process level");

    sip::Log::setExternalLogger(nullptr);
    param.outputFunction = saved;
    setLogClock(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("20240131 23:04:05.", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" ERROR SIP [call-7] transport down - "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" ERROR SIP [call-7] critical - "), std::string::npos) << lines[1];
}

} // namespace
