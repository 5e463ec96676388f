#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

// A short run of the load script: our registrar, B2BUA and event agent complete every
// digest registration, call, presence subscription and relayed MESSAGE (the script fails
// on any failure of ours), Kamailio runs beside them, and the figures are printed. The full run (10,000 users) is by hand.
TEST(SipDumLoadSmoke, bothServersCompleteEveryTransactionOfEveryMode)
{
    ASSERT_EQ(::access("/usr/sbin/kamailio", X_OK), 0) << "kamailio is a test dependency";
    ASSERT_EQ(::access(test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    ASSERT_EQ(::access(VT_BINARY_DIR "/sip/tools/vt_sip_ua/vt_sip_ua", X_OK), 0) << "vt_sip_ua is not built";
    test::ChildProcess run({"/usr/bin/env", "SMOKE=1", "TWO_CORES=0", "SERVER_CPUS=0-1", "SIPP_CPUS=0-7", "UAS_CPUS=0-7",
                            "VT_BUILD_DIR=" VT_BINARY_DIR, "/bin/bash", VT_SOURCE_DIR "/sip/bench/dum_load.sh", "all",
                            "30", "30"});
    run.drain(std::chrono::seconds(170));
    EXPECT_EQ(run.wait(), 0) << run.output();
    const std::string out = run.output();
    for (const char* expected : {"vt_sip_ua register", "kamailio  register", "vt_sip_ua invite", "kamailio  invite",
                                 "vt_sip_ua presence", "vt_sip_ua message", "kamailio  message"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_NE(out.find("vt_sip_ua register 2 core(s):     30 completed, 0 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("vt_sip_ua invite   2 core(s):     30 completed, 0 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("vt_sip_ua presence 2 core(s):     30 completed, 0 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("vt_sip_ua message  2 core(s):     30 completed, 0 failed"), std::string::npos) << out;
}

} // namespace
} // namespace sip
