#include "restgateway/testing/TestServices.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

namespace {

using namespace Vantrel;
using namespace Vantrel::rpcclient::tests;

/// A registry over stored state; no service needs to run (channels connect on first call).
class Registry : public ::testing::Test {
protected:
    std::unique_ptr<RPCClient> make()
    {
        RegistrySettings settings;
        settings.client = clientSettings(mIdentity, mSource);
        auto registry = std::make_unique<RPCClient>(settings);
        const std::vector<std::pair<const char*, int>> ports{{"VM", 7001}, {"CF", 7002}, {"VR", 7003},
                                                             {"CQ", 7004}, {"PBX", 7005}, {"MS", 7006},
                                                             {"MOH", 7007}, {"SCH", 7008}};
        for (const auto& [code, port] : ports)
            registry->setPort(code, port);
        return registry;
    }
    static std::vector<std::string> addresses(const RPCClient& registry)
    {
        std::vector<std::string> out;
        for (const auto& [address, client] : registry.getClients())
            out.push_back(address);
        return out;
    }
    static MediaServerRecord relay(const char* name, const char* ipv4, const char* ipv6, std::uint32_t port)
    {
        MediaServerRecord r;
        r.name = name;
        r.ipv4 = ipv4;
        r.ipv6 = ipv6;
        r.port = port;
        return r;
    }

    TestIdentity mIdentity;
    std::shared_ptr<MemoryStateSource> mSource = std::make_shared<MemoryStateSource>();
};

TEST_F(Registry, portsByCode)
{
    auto registry = make();
    EXPECT_EQ(registry->getPort("MOH"), 7007);
    registry->setPort("moh", 1);
    registry->setPort("XYZ", 1);
    EXPECT_EQ(registry->getPort("MOH"), 7007);
    EXPECT_EQ(registry->getPort("XYZ"), 0);
}

TEST_F(Registry, portsFromSystemIni)
{
    const auto ini = mIdentity.folder.path() / "system.ini";
    std::ofstream(ini) << "[PBX]\nRpcPort=50061\nDbHost=127.0.0.1\n[CALLQUEUE]\nRpcPort=50065\n"
                          "[SCHEDULER]\nRpcPort=50069\n";
    RPCClient registry;
    ASSERT_TRUE(registry.loadPorts(ini));
    EXPECT_EQ(registry.getPort("PBX"), 50061);
    EXPECT_EQ(registry.getPort("CQ"), 50065);
    EXPECT_EQ(registry.getPort("SCH"), 50069);
    EXPECT_EQ(registry.getPort("VM"), 0);
    EXPECT_FALSE(registry.loadPorts(mIdentity.folder.path() / "absent.ini"));
}

TEST_F(Registry, noStoredServerGivesFiveLocalClients)
{
    auto registry = make();
    registry->createClients();
    EXPECT_EQ(addresses(*registry), (std::vector<std::string>{"127.0.0.1:7001", "127.0.0.1:7003", "127.0.0.1:7004",
                                                              "127.0.0.1:7007", "127.0.0.1:7008"}));
    EXPECT_EQ(registry->getPBXClient()->address(), "127.0.0.1:7005");
    EXPECT_EQ(registry->getVoiceMailClient()->address(), "127.0.0.1:7001");
    auto relay = registry->getMediaServerClient("", "");
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->address(), "127.0.0.1:7006");
    EXPECT_EQ(registry->getMediaServerClient("[]", "x"), relay);
    EXPECT_EQ(registry->getClients().count("127.0.0.1:7006"), 1u);
}

struct PbxAddressCase {
    const char* name;
    const char* ipv4;
    const char* ipv6;
    bool readFails;
    const char* address;
};

std::ostream& operator<<(std::ostream& out, const PbxAddressCase& c)
{
    return out << c.name;
}

class PbxAddress : public Registry, public ::testing::WithParamInterface<PbxAddressCase> {};

TEST_P(PbxAddress, comesFromTheSettings)
{
    const auto& c = GetParam();
    mSource->pbxIpv4 = c.ipv4;
    mSource->pbxIpv6 = c.ipv6;
    mSource->setFailing("settings", c.readFails);
    auto registry = make();
    registry->createClients();
    EXPECT_EQ(registry->getPBXClient()->address(), c.address);
    EXPECT_EQ(registry->getClients().count(c.address), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, PbxAddress,
                         ::testing::Values(PbxAddressCase{"ipv4", "192.0.2.5", "fd00::5", false, "192.0.2.5:7005"},
                                           PbxAddressCase{"ipv6Only", "", "fd00::5", false, "[fd00::5]:7005"},
                                           PbxAddressCase{"neither", "", "", false, "127.0.0.1:7005"},
                                           PbxAddressCase{"readFails", "192.0.2.5", "", true, "127.0.0.1:7005"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, storedServersGetOneClientPerAddress)
{
    ConfServerRecord conference;
    conference.name = "built_in_server";
    conference.ipv4 = "127.0.0.1";
    conference.port = 7100;
    mSource->confServers = {conference};
    mSource->mediaServers = {relay("edge", "192.0.2.9", "", 7200), relay("edge-again", "192.0.2.9", "", 7200),
                             relay("v6", "", "fd00::9", 7200), relay("nowhere", "", "", 7200),
                             relay("same-as-conference", "127.0.0.1", "", 7100),
                             relay("same-as-voicemail", "127.0.0.1", "", 7001)};
    auto registry = make();
    registry->createClients();
    const auto clients = registry->getClients();
    EXPECT_EQ(clients.size(), 5u + 3u);
    EXPECT_EQ(clients.count("192.0.2.9:7200"), 1u);
    EXPECT_EQ(clients.count("[fd00::9]:7200"), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<ConferenceServerRPCClient>(clients.at("127.0.0.1:7100")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VoiceMailRPCClient>(clients.at("127.0.0.1:7001")), nullptr);
    // The lower-case built-in name is taken at start-up: the local conference server moved.
    EXPECT_EQ(registry->getConferenceServerClient("", "")->address(), "127.0.0.1:7100");
    EXPECT_EQ(registry->getPort("CF"), 7100);
}

TEST(RelayAddress, bracketsAnIpv6LiteralInEitherMember)
{
    struct Case {
        const char *ipv4, *ipv6, *address;
    };
    const Case cases[] = {
        {"10.0.0.5", "", "10.0.0.5:8894"},
        {"10.0.0.5", "fd00::5", "10.0.0.5:8894"},
        {"", "fd00::5", "[fd00::5]:8894"},
        {"fd00::5", "", "[fd00::5]:8894"},
        {"[fd00::5]", "", "[fd00::5]:8894"},
        {"", "[fd00::5]", "[fd00::5]:8894"},
        {"::ffff:10.0.0.5", "", "[::ffff:10.0.0.5]:8894"},
        {"", "", "[]:8894"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relayAddress(c.ipv4, c.ipv6, 8894), c.address) << c.ipv4 << " / " << c.ipv6;
}

TEST_F(Registry, storedRelayWithAnIpv6AddressAsIpv4IsDialledBracketed)
{
    mSource->mediaServers = {relay("v6-as-v4", "fd00::5", "", 8894)};
    auto registry = make();
    registry->createClients();
    const auto clients = registry->getClients();
    ASSERT_EQ(clients.count("[fd00::5]:8894"), 1u);
    EXPECT_EQ(clients.at("[fd00::5]:8894")->address(), "[fd00::5]:8894");
    EXPECT_EQ(clients.count("fd00::5:8894"), 0u);
}

TEST_F(Registry, manyStoredRelaysAllGetClients)
{
    for (std::uint32_t i = 0; i < 101; ++i)
        mSource->mediaServers.push_back(relay("r", "198.51.100.1", "", 10000 + i));
    auto registry = make();
    registry->createClients();
    EXPECT_EQ(registry->getClients().size(), 5u + 101u);
}

TEST_F(Registry, builtInNameMovesTheLocalRelay)
{
    auto registry = make();
    registry->createClients();
    auto local = registry->getMediaServerClient("", "");
    auto named = registry->getMediaServerClient("192.0.2.1:8894", "relay");
    EXPECT_EQ(registry->getMediaServerClient("192.0.2.1:8894", "other"), named);
    EXPECT_EQ(registry->getMediaServerClient("", ""), local);

    auto moved = registry->getMediaServerClient("192.0.2.2:8894", kBuiltInServerName);
    EXPECT_EQ(registry->getMediaServerClient("", ""), moved);
    EXPECT_EQ(registry->getClients().count(local->address()), 0u);
    // The exact name only: any other spelling is an ordinary server.
    auto lower = registry->getMediaServerClient("192.0.2.3:8894", "built_in_server");
    EXPECT_EQ(registry->getMediaServerClient("", ""), moved);
    EXPECT_NE(lower, moved);
}

TEST_F(Registry, addAndRemoveByAddress)
{
    auto registry = make();
    registry->createClients();
    EXPECT_TRUE(registry->addConferenceServerClient("192.0.2.4:8878"));
    EXPECT_FALSE(registry->addConferenceServerClient("192.0.2.4:8878"));
    EXPECT_FALSE(registry->addMOHServerClient("192.0.2.4:8878"));
    EXPECT_EQ(registry->getMOHServerClient("192.0.2.4:8878"), nullptr) << "the address belongs to another kind";
    auto held = registry->getConferenceServerClient("192.0.2.4:8878", "conf");
    registry->removeClient("192.0.2.4:8878");
    registry->removeClient("192.0.2.99:1");
    EXPECT_EQ(registry->getClients().count("192.0.2.4:8878"), 0u);
    // Whoever still holds a removed client may call it; the registry shuts it down at its end.
    CS::ServerStopReq stop;
    CS::ServerRep reply;
    EXPECT_EQ(held->ServerStop(stop, reply, 0), kCallFailed);
    registry->shutdown();
    EXPECT_EQ(held->ServerStop(stop, reply, 1500), kCallFailed);
}

TEST_F(Registry, resetPbxClientReplacesIt)
{
    auto registry = make();
    registry->createClients();
    auto first = registry->getPBXClient();
    registry->resetPBXClient("192.0.2.10:7005");
    auto second = registry->getPBXClient();
    EXPECT_NE(first, second);
    EXPECT_EQ(second->address(), "192.0.2.10:7005");
}

TEST_F(Registry, concurrentGettersShareOneClient)
{
    auto registry = make();
    std::vector<std::shared_ptr<CallQueueServerRPCClient>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = registry->getCallQueueClient(); });
    for (auto& t : threads)
        t.join();
    for (const auto& client : seen)
        EXPECT_EQ(client, seen[0]);
}

} // namespace
