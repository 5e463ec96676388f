/*
 * Checks how a CallManager comes to life: which arguments initialize accepts, that it works once,
 * and what the version, instance id, local address and log file look like afterwards. The tables
 * drive one fresh manager per row and compare exact codes, and several tests also call the same
 * operation before initialize to see -60001. The dispatcher is handed over as a bare pointer, so
 * it is created before the manager and outlives it throughout.
 */
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "platform/SystemInfo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace Vantrel {
namespace {

// One character either side of the limit: 128 is accepted and 129 gives -60077. The tables keep
// c_str() pointers into both strings, so these must stay unchanged for the whole run.
const std::string kLongest(128, 'a');
const std::string kTooLong(129, 'a');

struct InitializeCase {
    const char* what;
    bool withDispatcher;
    const char* transports;
    const char* userAgent;
    const char* localIp;
    int result;
};

std::ostream& operator<<(std::ostream& out, const InitializeCase& c)
{
    return out << c.what;
}

class CallManagerInitializeTest : public ::testing::TestWithParam<InitializeCase> {
protected:
    WindowsCallbackWrapper mDispatcher{nullptr};
};

// A refused initialize must leave the manager unusable: initialized() stays false and getVersion
// gives -60001 even with both places supplied.
TEST_P(CallManagerInitializeTest, givesItsCode)
{
    const auto& c = GetParam();
    CallManager manager;
    EXPECT_EQ(manager.initialize(c.withDispatcher ? &mDispatcher : nullptr, false, -1, "", c.transports, 20,
                                 c.userAgent, c.localIp, 1, 1),
              c.result);
    EXPECT_EQ(manager.initialized(), c.result == 0);
    int major = 0;
    int minor = 0;
    EXPECT_EQ(manager.getVersion(&major, &minor), c.result == 0 ? 0 : -60001);
}

// Null and empty are fine for the user agent and empty is fine for the transports, but the address
// needs text. A transport list with two different ports gives the same -60097 as one that can't be
// split at a colon.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CallManagerInitializeTest,
    ::testing::Values(InitializeCase{"plain", true, "UDP:5060", "", "127.0.0.1", 0},
                      InitializeCase{"no transports", true, "", nullptr, "127.0.0.1", 0},
                      InitializeCase{"longest texts", true, "UDP:5060", kLongest.c_str(), "127.0.0.1", 0},
                      InitializeCase{"agent name too long", true, "UDP:5060", kTooLong.c_str(), "127.0.0.1", -60077},
                      // The agent name is looked at before the address.
                      InitializeCase{"agent name too long, no address", true, "", kTooLong.c_str(), nullptr, -60077},
                      InitializeCase{"no address", true, "UDP:5060", "", nullptr, -60003},
                      InitializeCase{"empty address", true, "UDP:5060", "", "", -60003},
                      InitializeCase{"address too long", true, "UDP:5060", "", kTooLong.c_str(), -60077},
                      InitializeCase{"no dispatcher", false, "UDP:5060", "", "127.0.0.1", -60003},
                      InitializeCase{"transports too long", true, kTooLong.c_str(), "", "127.0.0.1", -60077},
                      InitializeCase{"transports without colon", true, "UDP5060", "", "127.0.0.1", -60097},
                      InitializeCase{"two ports", true, "UDP:5060;TCP:5061", "", "127.0.0.1", -60097}),
    [](const auto& info) {
        // Test names allow no spaces or commas, so "two ports" becomes "two_ports". The
        // descriptions have to stay distinct after this replacement.
        std::string name = info.param.what;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(CallManager, initialisesOnce)
{
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), 0);
    EXPECT_EQ(manager.getCallbackDispatcher(), &dispatcher);
    // The same arguments that just succeeded are refused, so the code comes from the earlier
    // initialization and not from their content.
    EXPECT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), -60000);
}

TEST(CallManager, versionNeedsBothPlacesAndWritesNothingWithoutThem)
{
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), 0);
    // -1 is no version number, so a write during a refused call would show.
    int major = -1;
    int minor = -1;
    EXPECT_EQ(manager.getVersion(&major, nullptr), -60003);
    EXPECT_EQ(manager.getVersion(nullptr, &minor), -60003);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(manager.getVersion(&major, &minor), 0);
    EXPECT_EQ(major, 12);
    EXPECT_EQ(minor, 0);
}

struct InstanceIdCase {
    const char* text;
    int result;
};

// Prints the length because streaming a null char pointer is undefined and the long texts would
// swamp the output.
std::ostream& operator<<(std::ostream& out, const InstanceIdCase& c)
{
    return out << (c.text == nullptr ? "(null)" : std::to_string(std::strlen(c.text)) + " characters");
}

class CallManagerInstanceIdTest : public ::testing::TestWithParam<InstanceIdCase> {};

TEST_P(CallManagerInstanceIdTest, givesItsCodeOnceInitialised)
{
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager manager;
    // A valid text, so that -60001 can come only from the missing initialize.
    EXPECT_EQ(manager.setInstanceId("instance"), -60001);
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), 0);
    EXPECT_EQ(manager.setInstanceId(GetParam().text), GetParam().result);
    EXPECT_TRUE(manager.isMediaEnabled());
}

INSTANTIATE_TEST_SUITE_P(Texts, CallManagerInstanceIdTest,
                         ::testing::Values(InstanceIdCase{nullptr, -60003}, InstanceIdCase{"", -60003},
                                           InstanceIdCase{"voicemail-1", 0}, InstanceIdCase{kLongest.c_str(), 0},
                                           InstanceIdCase{kTooLong.c_str(), -60077}));

TEST(CallManager, anyAddressTakesTheFirstInterfaceAddressOfItsFamily)
{
    std::string firstIpv4;
    // Takes the first address without a colon, which leaves out IPv6. On a host without an IPv4
    // address the expected text stays empty.
    for (const auto& address : platform::hostAddresses()) {
        if (address.find(':') == std::string::npos) {
            firstIpv4 = address;
            break;
        }
    }
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager any;
    ASSERT_EQ(any.initialize(&dispatcher, false, -1, "", "", 8, "", "0.0.0.0", 1, 1), 0);
    EXPECT_EQ(any.localIpAddress(), firstIpv4);
    EXPECT_TRUE(any.bindsAllInterfaces());

    CallManager one;
    ASSERT_EQ(one.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), 0);
    EXPECT_EQ(one.localIpAddress(), "127.0.0.1");
    EXPECT_FALSE(one.bindsAllInterfaces());
}

TEST(CallManager, operationsStillToComeAnswerAsUnavailable)
{
    WindowsCallbackWrapper dispatcher(nullptr);
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, "", "127.0.0.1", 1, 1), 0);
    EXPECT_EQ(manager.sendOptions(1, "sip:bob@127.0.0.1", ""), -60002);
    // The list counts as empty now that the manager is initialized; before that the same question
    // answers false.
    EXPECT_TRUE(manager.isAudioCodecEmpty());
    EXPECT_EQ(manager.refer(1, "sip:bob@127.0.0.1"), -60002);
}

struct LogCase {
    int level;
    bool writesFile;
};

std::ostream& operator<<(std::ostream& out, const LogCase& c)
{
    return out << "level " << c.level;
}

class CallManagerLogTest : public ::testing::TestWithParam<LogCase> {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart. Adding 1 turns level -1 into 0, so the folder
        // name has no minus sign.
        mFolder = std::filesystem::temp_directory_path() /
                  ("vt_callmanager_log_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam().level + 1));
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    std::vector<std::string> filesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::filesystem::path mFolder;
};

TEST_P(CallManagerLogTest, writesItsFileInTheFolderOrNone)
{
    WindowsCallbackWrapper dispatcher(nullptr);
    {
        // The inner scope destroys the manager before the folder is listed, so the check sees what
        // remains after shutdown.
        CallManager manager;
        ASSERT_EQ(manager.initialize(&dispatcher, false, GetParam().level, mFolder.c_str(), "", 8, "", "127.0.0.1", 1,
                                     1),
                  0);
        // The base is a prefix and not a complete file name, which is why the search below accepts
        // any name that begins with it.
        EXPECT_EQ(manager.logFileBase(), GetParam().writesFile ? mFolder.string() + "/Vantrel_Log_" : "");
    }
    const auto names = filesInFolder();
    bool hasLog = false;
    for (const auto& name : names)
        hasLog = hasLog || name.rfind("Vantrel_Log_", 0) == 0;
    EXPECT_EQ(hasLog, GetParam().writesFile) << names.size() << " files";
    if (GetParam().level == -1) {
        // No trace of the media engine either.
        EXPECT_TRUE(names.empty()) << names.front();
    }
}

// Files appear for the tested levels 1, 3 and 4; both -1 and 5, on either side of them, give none.
INSTANTIATE_TEST_SUITE_P(Levels, CallManagerLogTest,
                         ::testing::Values(LogCase{-1, false}, LogCase{1, true}, LogCase{3, true}, LogCase{4, true},
                                           LogCase{5, false}));

} // namespace
} // namespace Vantrel
