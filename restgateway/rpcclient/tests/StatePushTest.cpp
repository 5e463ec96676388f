#include "common/crypto/testing/TestPasswordKey.hpp"
#include "restgateway/rpcclient/StatePush.hpp"
#include "restgateway/testing/TestServices.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Vantrel;
using namespace Vantrel::rpcclient::tests;

/// The stored form under the process key installed by the test.
std::string storedForm(std::string_view plain)
{
    std::string out;
    EXPECT_EQ(encryptPassword(plain, out), PasswordCipherResult::Ok);
    return out;
}

TransportKey transport(const char* protocol, std::uint32_t port)
{
    TransportKey t;
    t.protocol = protocol;
    t.port = port;
    return t;
}

struct TransportCase {
    const char* name;
    std::vector<TransportKey> transports;
    const char* protocol; // empty: none chosen
    std::uint32_t port;
};

std::ostream& operator<<(std::ostream& out, const TransportCase& c)
{
    return out << c.name;
}

class TransportChoice : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportChoice, firstUdpElseLastTcp)
{
    const auto& c = GetParam();
    const auto chosen = statepush::chooseTransport(c.transports);
    if (*c.protocol == '\0') {
        EXPECT_FALSE(chosen.has_value());
        return;
    }
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->protocol, c.protocol);
    EXPECT_EQ(chosen->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TransportChoice,
    ::testing::Values(
        TransportCase{"udpBeatsTcp", {transport("TCP", 5060), transport("UDP", 5060)}, "UDP", 5060},
        TransportCase{"firstUdpWins", {transport("UDP", 5060), transport("UDP", 5070)}, "UDP", 5060},
        TransportCase{"lastTcpWins", {transport("TCP", 5060), transport("TCP", 5061)}, "TCP", 5061},
        TransportCase{"tcpOverTls", {transport("TCP", 5061), transport("TLS", 5062)}, "TCP", 5061},
        TransportCase{"onlySecure", {transport("TLS", 5061), transport("WSS", 443)}, "", 0},
        TransportCase{"lowerCaseKeptAsStored", {transport("tls", 5061), transport("udp", 5080)}, "udp", 5080},
        TransportCase{"none", {}, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoomCase {
    const char* name;
    const char* ipv4;
    const char* ipv6;
    int port;
    const char* address;
    bool belongs;
};

std::ostream& operator<<(std::ostream& out, const RoomCase& c)
{
    return out << c.name;
}

class RoomServer : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomServer, matchesTheClientAddress)
{
    const auto& c = GetParam();
    ConferenceRoomSummary room;
    room.serverIpv4 = c.ipv4;
    room.serverIpv6 = c.ipv6;
    room.serverPort = c.port;
    EXPECT_EQ(statepush::roomOnServer(room, c.address), c.belongs);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RoomServer,
    ::testing::Values(RoomCase{"ipv4Match", "127.0.0.1", "", 9000, "127.0.0.1:9000", true},
                      RoomCase{"ipv4OtherPort", "127.0.0.1", "", 9000, "127.0.0.1:9001", false},
                      RoomCase{"ipv6InBrackets", "", "fd00::5", 9000, "[fd00::5]:9000", true},
                      RoomCase{"ipv6BesideIpv4", "10.0.0.5", "fd00::5", 9000, "[fd00::5]:9000", true},
                      RoomCase{"noAddress", "", "", 9000, ":9000", false},
                      RoomCase{"noAddressBrackets", "", "", 9000, "[]:9000", false},
                      RoomCase{"hostNameDiffers", "conf.local", "", 9000, "127.0.0.1:9000", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PagesCase {
    const char* name;
    int stored;
    int failOnPage; // 0: none
    StateRead result;
    std::size_t read;
};

std::ostream& operator<<(std::ostream& out, const PagesCase& c)
{
    return out << c.name;
}

class AllPages : public ::testing::TestWithParam<PagesCase> {};

TEST_P(AllPages, readsEveryPageInOrder)
{
    const auto& c = GetParam();
    std::vector<int> pagesAsked;
    std::vector<int> out;
    const auto result = readAllPages<int>(
        [&](int page, int size, int& pageCount, std::vector<int>& items) {
            pagesAsked.push_back(page);
            if (page == c.failOnPage)
                return 101;
            pageCount = (c.stored + size - 1) / size;
            for (int i = (page - 1) * size; i < std::min(c.stored, page * size); ++i)
                items.push_back(i);
            return 0;
        },
        out);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.size(), c.read);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<int>(i));
}

INSTANTIATE_TEST_SUITE_P(Counts, AllPages,
                         ::testing::Values(PagesCase{"nothingStored", 0, 0, StateRead::Ok, 0},
                                           PagesCase{"onePage", 100, 0, StateRead::Ok, 100},
                                           PagesCase{"threePages", 250, 0, StateRead::Ok, 250},
                                           PagesCase{"firstPageFails", 250, 1, StateRead::ReadFailed, 0},
                                           PagesCase{"laterPageFails", 250, 3, StateRead::ReadFailed, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Stored state for the pushes, with passwords in stored form under a test key.
class Pushes : public ::testing::Test {
protected:
    Pushes()
    {
        test::installTestPasswordKey();

        MemoryStateSource::Tenant admin;
        admin.summary.name = "admin";
        admin.summary.domain = "pbx.test";
        MemoryStateSource::Tenant acme;
        acme.summary.name = "acme";
        CallQueueRecord sales;
        sales.number = "800";
        sales.name = "sales";
        sales.password = storedForm("queue-secret");
        sales.ringGroupNumber = "850";
        sales.ringStrategy = 3;
        sales.destAction = 5;
        sales.destValue = "101";
        sales.maxCaller = 12;
        sales.enablePrompt = true;
        CallQueueRecord support;
        support.number = "801";
        acme.queues = {sales, support};
        acme.members["800"] = {"101", "102"};
        ConferenceRoomInfo here;
        here.number = "700";
        here.password = storedForm("room-secret");
        here.serverIpv4 = "127.0.0.1";
        here.serverPort = 9000;
        here.roomPin = "1234";
        ConferenceRoomInfo elsewhere = here;
        elsewhere.number = "701";
        elsewhere.serverPort = 9001;
        acme.rooms = {here, elsewhere};
        IvrRecord ivr;
        ivr.number = "600";
        ivr.name = "";
        ivr.password = storedForm("ivr-secret");
        acme.receptionists = {ivr};
        source.tenants = {admin, acme};
        source.pbxIpv6 = "fd00::1";
        source.transports = {transport("TCP", 5060), transport("UDP", 5080)};
    }
    ~Pushes() override { clearPasswordKey(); }

    MemoryStateSource source;
};

// Without the key a push fails (and is retried) rather than carrying stored forms.
TEST_F(Pushes, withoutTheKeyNoPushCarriesAStoredForm)
{
    clearPasswordKey();
    callqueueserver::SyncAllInfoReq queues;
    EXPECT_EQ(CallQueueServerRPCClient::buildSyncAllInfo(source, queues), StateRead::ReadFailed);
    conferenceserver::SyncAllInfoReq rooms;
    EXPECT_EQ(ConferenceServerRPCClient::buildSyncAllInfo(source, "127.0.0.1:9000", rooms), StateRead::ReadFailed);
    virtualreceptionistserver::SyncAllInfoReq receptionists;
    EXPECT_EQ(VirtualReceptionistServerRPCClient::buildSyncAllInfo(source, receptionists), StateRead::ReadFailed);
}

TEST_F(Pushes, callQueuePushCarriesDomainsAddressTransportAndQueues)
{
    callqueueserver::SyncAllInfoReq request;
    ASSERT_EQ(CallQueueServerRPCClient::buildSyncAllInfo(source, request), StateRead::Ok);
    ASSERT_EQ(request.domaininfos_size(), 2);
    EXPECT_EQ(request.domaininfos(0).tenantid(), "admin");
    EXPECT_EQ(request.domaininfos(0).domain(), "pbx.test");
    EXPECT_EQ(request.domaininfos(1).domain(), "");
    EXPECT_EQ(request.pbxipinfo().pbxip(), "fd00::1");
    EXPECT_EQ(request.pbxipinfo().pbxipv6(), "");
    EXPECT_EQ(request.transportsinfo().protocol(), "UDP");
    EXPECT_EQ(request.transportsinfo().port(), 5080u);
    // Queue 801 has no readable agent list: it alone is left out.
    ASSERT_EQ(request.serverinfos_size(), 1);
    const auto& queue = request.serverinfos(0);
    EXPECT_EQ(queue.tenantid(), "acme");
    EXPECT_EQ(queue.queue_number(), "800");
    EXPECT_EQ(queue.name(), "sales");
    EXPECT_EQ(queue.data(),
              R"({"name":"sales","queue_number":"800","call_queue_password":"queue-secret","ring_group_number":"850",)"
              R"("ring_time":20,"polling_strategy":"CYCLIC_HUNT","max_callers":12,"music_on_hold":"",)"
              R"("members":["101","102"],"no_answer_action":"VOICE_MAIL_FOR_EXTENSION","no_answer_action_value":"101",)"
              R"("enable_intro_prompt":true,"enable_skip_busy_member":false,"intro_prompt_file":"",)"
              R"("enable_play_full_intro":false,"max_wait_time":0,"enable_announce_caller_position":false,)"
              R"("announce_caller_position_interval":10})");
}

TEST_F(Pushes, unreadableQueueSendsNothing)
{
    source.setFailing("queue", true);
    callqueueserver::SyncAllInfoReq request;
    EXPECT_EQ(CallQueueServerRPCClient::buildSyncAllInfo(source, request), StateRead::ReadFailed);
}

TEST_F(Pushes, conferencePushCarriesOnlyThisServersRooms)
{
    conferenceserver::SyncAllInfoReq request;
    ASSERT_EQ(ConferenceServerRPCClient::buildSyncAllInfo(source, "127.0.0.1:9000", request), StateRead::Ok);
    EXPECT_EQ(request.pbxipinfo().pbxip(), "fd00::1");
    EXPECT_EQ(request.pbxipinfo().pbxipv6(), "fd00::1");
    ASSERT_EQ(request.roominfos_size(), 1);
    const auto& room = request.roominfos(0);
    EXPECT_EQ(room.room_number(), "700");
    EXPECT_EQ(room.room_pin(), "1234");
    EXPECT_EQ(room.room_extension_password(), "room-secret");
    EXPECT_EQ(room.mode(), 1u);
    EXPECT_EQ(room.layout(), 4u);
    EXPECT_EQ(room.bitrare(), 500u);
    EXPECT_EQ(room.framerate(), 15u);
    EXPECT_EQ(room.resolution(), 2u);
    EXPECT_EQ(room.language(), "en");

    source.setFailing("room", true);
    conferenceserver::SyncAllInfoReq failed;
    EXPECT_EQ(ConferenceServerRPCClient::buildSyncAllInfo(source, "127.0.0.1:9000", failed), StateRead::ReadFailed);
    conferenceserver::SyncAllInfoReq noRoomHere;
    EXPECT_EQ(ConferenceServerRPCClient::buildSyncAllInfo(source, "127.0.0.1:9999", noRoomHere), StateRead::Ok)
        << "rooms of other servers are not read";
}

TEST_F(Pushes, receptionistPushCarriesPlainPasswordInData)
{
    virtualreceptionistserver::SyncAllInfoReq request;
    ASSERT_EQ(VirtualReceptionistServerRPCClient::buildSyncAllInfo(source, request), StateRead::Ok);
    ASSERT_EQ(request.serverinfos_size(), 1);
    EXPECT_EQ(request.serverinfos(0).virtual_receptionist_number(), "600");
    EXPECT_EQ(request.serverinfos(0).data(),
              R"({"virtual_receptionist_number":"600","name":"","virtual_receptionist_password":"ivr-secret"})");
    source.setFailing("ivr", true);
    virtualreceptionistserver::SyncAllInfoReq failed;
    EXPECT_EQ(VirtualReceptionistServerRPCClient::buildSyncAllInfo(source, failed), StateRead::ReadFailed);
}

TEST_F(Pushes, musicOnHoldPushNeedsEveryTenantReadable)
{
    mohserver::SyncAllInfoReq request;
    ASSERT_EQ(MOHServerRPCClient::buildSyncAllInfo(source, request), StateRead::Ok);
    EXPECT_EQ(request.domaininfos_size(), 2);
    source.setFailing("tenant", true);
    mohserver::SyncAllInfoReq failed;
    EXPECT_EQ(MOHServerRPCClient::buildSyncAllInfo(source, failed), StateRead::ReadFailed);
}

TEST_F(Pushes, noTenantStillCarriesAddressAndTransport)
{
    source.tenants.clear();
    source.pbxIpv4 = "192.0.2.7";
    conferenceserver::SyncAllInfoReq request;
    ASSERT_EQ(ConferenceServerRPCClient::buildSyncAllInfo(source, "127.0.0.1:9000", request), StateRead::Ok);
    EXPECT_EQ(request.domaininfos_size(), 0);
    EXPECT_EQ(request.roominfos_size(), 0);
    EXPECT_EQ(request.pbxipinfo().pbxip(), "192.0.2.7");
    EXPECT_EQ(request.transportsinfo().protocol(), "UDP");
}

TEST(EnumNames, unknownCodesWriteTheFirstName)
{
    EXPECT_STREQ(statepush::ringStrategyName(5), "PAGING/INTERCOM");
    EXPECT_STREQ(statepush::ringStrategyName(0), "RING_SIMULTANEOUSLY");
    EXPECT_STREQ(statepush::ringStrategyName(9), "RING_SIMULTANEOUSLY");
    EXPECT_STREQ(statepush::keyActionName(8), "CONNECT_TO_CALL_QUEUE");
    EXPECT_STREQ(statepush::keyActionName(42), "END_CALL");
}

} // namespace
