#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

// A short run of the load script: both servers complete every digest registration and
// every call (the script fails on any failure), and it prints its figures. The full
// run (10,000 users) is done by hand.
TEST(SipDumLoadSmoke, bothServersCompleteEveryRegistrationAndCall)
{
    ASSERT_EQ(::access("/usr/sbin/kamailio", X_OK), 0) << "kamailio is a test dependency";
    ASSERT_EQ(::access(test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    ASSERT_EQ(::access(VT_BINARY_DIR "/sip/tools/vt_sip_ua/vt_sip_ua", X_OK), 0) << "vt_sip_ua is not built";
    test::ChildProcess run({"/usr/bin/env", "TWO_CORES=0", "SERVER_CPUS=0-1", "SIPP_CPUS=0-7", "UAS_CPUS=0-7",
                            "VT_BUILD_DIR=" VT_BINARY_DIR, "/bin/bash", VT_SOURCE_DIR "/sip/bench/dum_load.sh", "both",
                            "50", "100"});
    run.drain(std::chrono::seconds(170));
    EXPECT_EQ(run.wait(), 0) << run.output();
    const std::string out = run.output();
    for (const char* expected : {"vt_sip_ua register", "kamailio  register", "vt_sip_ua invite", "kamailio  invite"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(out.find(" 0 completed"), std::string::npos) << out;
}

} // namespace
} // namespace sip
