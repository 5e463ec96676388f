// A host that loads the built library by path, as the application servers do, and a
// SIPp peer on loopback asking the instance for its capabilities.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "ExportedLibrary.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace Vantrel {
namespace {

using Initialize = void* (*)(void*, bool, int, const char*, const char*, int, const char*, const char*, int, int, int*);
using UnInitialize = void (*)(void*);
using GetVersion = int (*)(void*, int*, int*);

std::size_t entriesOf(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        mInitialize = mLibrary.bind<Initialize>("Vantrel_initialize");
        mUnInitialize = mLibrary.bind<UnInitialize>("Vantrel_unInitialize");
        mGetVersion = mLibrary.bind<GetVersion>("Vantrel_getVersion");
        ASSERT_NE(mInitialize, nullptr);
        ASSERT_NE(mUnInitialize, nullptr);
        ASSERT_NE(mGetVersion, nullptr);
    }

    test::LoadedLibrary mLibrary{test::productLibraryPath()};
    Initialize mInitialize = nullptr;
    UnInitialize mUnInitialize = nullptr;
    GetVersion mGetVersion = nullptr;
};

// Log level -1 writes nothing; level 3 writes the library log and the media trace, whose
// writers end with the instance too.
class HostLifeCycleTest : public HostTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        mFolder = std::filesystem::temp_directory_path() /
                  ("vt_callmanager_host_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam() + 1));
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    std::filesystem::path mFolder;
};

TEST_P(HostLifeCycleTest, initialisesAndEndsThreeTimesLeavingNoThreadOrDescriptor)
{
    const std::size_t threads = entriesOf("/proc/self/task");
    const std::size_t descriptors = entriesOf("/proc/self/fd");
    const std::string transports = "UDP:" + std::to_string(sip::test::freePort());
    for (int round = 0; round < 3; ++round) {
        int error = 1;
        void* handle = mInitialize(nullptr, false, GetParam(), mFolder.c_str(), transports.c_str(), 20, "",
                                   "127.0.0.1", 1, 1, &error);
        ASSERT_NE(handle, nullptr) << "round " << round;
        EXPECT_EQ(error, 0);
        int major = 0;
        int minor = -1;
        EXPECT_EQ(mGetVersion(handle, &major, &minor), 0);
        EXPECT_EQ(major, 12);
        EXPECT_EQ(minor, 0);
        EXPECT_GT(entriesOf("/proc/self/task"), threads);
        mUnInitialize(handle);
        // A joined thread leaves /proc a moment after its joiner wakes (the kernel wakes
        // the joiner before it unlinks the task): a thread still listed is waited for.
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return entriesOf("/proc/self/task") == threads; }, std::chrono::seconds(5)))
            << "round " << round << ": " << entriesOf("/proc/self/task") << " threads, " << threads << " before";
        EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(LogLevels, HostLifeCycleTest, ::testing::Values(-1, 3));

struct RefusalCase {
    const char* transports;
    const char* localIp;
    int error;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << '"' << c.transports << "\" on " << (c.localIp == nullptr ? "(null)" : c.localIp);
}

class HostRefusalTest : public HostTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HostRefusalTest, givesNoHandleAndTheCode)
{
    const std::size_t threads = entriesOf("/proc/self/task");
    int error = 0;
    EXPECT_EQ(mInitialize(nullptr, false, -1, "", GetParam().transports, 20, "", GetParam().localIp, 1, 1, &error),
              nullptr);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(entriesOf("/proc/self/task"), threads);
}

INSTANTIATE_TEST_SUITE_P(Arguments, HostRefusalTest,
                         ::testing::Values(RefusalCase{"UDP:5060;TCP:5061", "127.0.0.1", -60097},
                                           RefusalCase{"VERS:5070;UDP:5060", "127.0.0.1", -60097},
                                           RefusalCase{"UDP:0", "127.0.0.1", -60097},
                                           RefusalCase{"UDP:65536", "127.0.0.1", -60097},
                                           RefusalCase{"UDP5060", "127.0.0.1", -60097},
                                           RefusalCase{"UDP:5060", "", -60003},
                                           RefusalCase{"UDP:5060", nullptr, -60003}));

class OptionsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OptionsTest, theInstanceAnswersOnItsTransport)
{
    ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    const std::uint16_t port = sip::test::freePort();
    const std::string transports = std::string(GetParam()) + ":" + std::to_string(port);
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", transports.c_str(), 20, nullptr, "127.0.0.1", 1, 1), 0);
    EXPECT_EQ(manager.transportPort(), port);
    ASSERT_TRUE(manager.openTransports());
    const bool tcp = std::string(GetParam()) == "TCP";
    sip::test::Sipp peer({"-sf", std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/options_answered.xml",
                          "-s", "vantrel", "-m", "1", "-t", tcp ? "t1" : "u1", "-p",
                          std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(peer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, OptionsTest, ::testing::Values("UDP", "TCP"),
                         [](const auto& info) { return std::string(info.param); });

TEST(OpenTransports, aPortInUseOpensNothing)
{
    const std::uint16_t port = sip::test::freePort();
    const std::string transports = "UDP:" + std::to_string(port);
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager first;
    ASSERT_EQ(first.initialize(&dispatcher, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1), 0);
    ASSERT_TRUE(first.openTransports());
    CallManager second;
    ASSERT_EQ(second.initialize(&dispatcher, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1), 0);
    EXPECT_FALSE(second.openTransports());
}

} // namespace
} // namespace Vantrel
