#include "pbx/stun/StunDiscovery.hpp"
#include "pbx/stun/StunMessageDecorator.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace VantPBX {
namespace {

std::string message(const std::string& startLine, const std::vector<std::string>& contacts)
{
    std::string text = startLine + "\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1\r\nFrom: <sip:a@x>;tag=1\r\n"
                                   "To: <sip:b@x>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n";
    for (const auto& contact : contacts)
        text += "Contact: " + contact + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

/// The request leaves from here: a Contact host the stack filled in.
sip::Tuple leavingFrom(const char* address)
{
    sip::Tuple t;
    t.address = boost::asio::ip::make_address(address);
    t.port = 5060;
    return t;
}

struct DecoratorCase {
    const char* name;
    std::string address;
    std::string text;
    std::vector<std::string> expected;   // the Contact values afterwards
    const char* source = "192.168.1.10";
};
std::ostream& operator<<(std::ostream& os, const DecoratorCase& c) { return os << c.name; }
class StunContactRewrite : public ::testing::TestWithParam<DecoratorCase> {};

TEST_P(StunContactRewrite, hostOfASingleContactOfARequestOnly)
{
    const auto& c = GetParam();
    sip::SipMessage msg;
    ASSERT_TRUE(sip::MessageParser::parse(c.text, msg).ok()) << c.text;
    StunMessageDecorator(c.address)(msg, leavingFrom(c.source), sip::Tuple{});
    std::vector<std::string> contacts;
    for (const auto value : msg.rawAll(sip::HeaderType::Contact))
        contacts.emplace_back(value);
    EXPECT_EQ(contacts, c.expected);
}

const std::string kInvite = "INVITE sip:102@10.0.0.7:5062 SIP/2.0";
INSTANTIATE_TEST_SUITE_P(
    Messages, StunContactRewrite,
    ::testing::Values(
        DecoratorCase{"userPortAndParametersStay", "192.0.2.10",
                      message(kInvite, {"<sip:1001@192.168.1.10:5060;transport=udp>"}),
                      {"<sip:1001@192.0.2.10:5060;transport=udp>"}},
        DecoratorCase{"twoContactsUnchanged", "192.0.2.10",
                      message(kInvite, {"<sip:a@192.168.1.10>", "<sip:b@192.168.1.11>"}),
                      {"<sip:a@192.168.1.10>", "<sip:b@192.168.1.11>"}},
        DecoratorCase{"twoContactsOnOneLineUnchanged", "192.0.2.10",
                      message(kInvite, {"<sip:a@192.168.1.10>, <sip:b@192.168.1.11>"}),
                      {"<sip:a@192.168.1.10>, <sip:b@192.168.1.11>"}},
        DecoratorCase{"noContactUnchanged", "192.0.2.10", message(kInvite, {}), {}},
        DecoratorCase{"emptyAddressUnchanged", "", message(kInvite, {"<sip:1001@192.168.1.10:5060>"}),
                      {"<sip:1001@192.168.1.10:5060>"}},
        DecoratorCase{"responseUnchanged", "192.0.2.10", message("SIP/2.0 200 OK", {"<sip:1001@192.168.1.10:5060>"}),
                      {"<sip:1001@192.168.1.10:5060>"}},
        DecoratorCase{"ipv6InBrackets", "2001:db8::10", message(kInvite, {"<sip:1001@192.168.1.10:5060>"}),
                      {"<sip:1001@[2001:db8::10]:5060>"}},
        DecoratorCase{"leavingOverIpv6", "192.0.2.10", message(kInvite, {"<sip:1001@[2001:db8::5]:5060>"}),
                      {"<sip:1001@192.0.2.10:5060>"}, "2001:db8::5"},
        // A trunk's header rule named these hosts: the provider sees what it asked for.
        DecoratorCase{"hostSetByARuleStays", "192.0.2.10", message(kInvite, {"<sip:1001@pbx.example:5060>"}),
                      {"<sip:1001@pbx.example:5060>"}},
        DecoratorCase{"anotherAddressStays", "192.0.2.10", message(kInvite, {"<sip:1001@198.51.100.7:5060>"}),
                      {"<sip:1001@198.51.100.7:5060>"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first row, spelt out: what the rewritten Contact says.
TEST(StunContactRewriteText, singleContactGetsTheAddressAsItsHost)
{
    sip::SipMessage msg;
    ASSERT_TRUE(sip::MessageParser::parse(message(kInvite, {"\"Bob\" <sip:1001@192.168.1.10:5060;transport=udp>;expires=60"}),
                                          msg)
                    .ok());
    StunMessageDecorator("192.0.2.10").decorateMessage(msg, leavingFrom("192.168.1.10"), sip::Tuple{});
    const std::string contact(msg.raw(sip::HeaderType::Contact));
    EXPECT_NE(contact.find("sip:1001@192.0.2.10:5060;transport=udp"), std::string::npos) << contact;
    EXPECT_NE(contact.find("expires=60"), std::string::npos) << contact;
    EXPECT_EQ(contact.find("192.168.1.10"), std::string::npos) << contact;
}

struct ModeCase {
    const char* pbxMode;
    const char* pbxIpv4;
    StunMode mode;
    const char* publicAddress;
};
std::ostream& operator<<(std::ostream& os, const ModeCase& c) { return os << c.pbxMode << " " << c.pbxIpv4; }
class StunModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StunModes, publicNetworkInAnyCaseTakesPbxIpv4)
{
    const auto& c = GetParam();
    StunDiscovery discovery([](std::uint32_t, const sip::Tuple&) {}, [](std::uint32_t) { return std::nullopt; });
    EXPECT_EQ(discovery.getStunMode(c.pbxMode, c.pbxIpv4), c.mode);
    EXPECT_EQ(discovery.publicAddress(), c.publicAddress);
}

INSTANTIATE_TEST_SUITE_P(Settings, StunModes,
                         ::testing::Values(ModeCase{"PUBLIC_NETWORK", "192.0.2.10", StunMode::All, "192.0.2.10"},
                                           ModeCase{"public_network", "192.0.2.10", StunMode::All, "192.0.2.10"},
                                           ModeCase{"PUBLIC_NETWORK", "", StunMode::All, ""},
                                           ModeCase{"PRIVATE_NETWORK", "192.0.2.10", StunMode::ProvidersOnly, ""},
                                           ModeCase{"", "192.0.2.10", StunMode::ProvidersOnly, ""}));

/// Names of the test resolver: "any" gives the any-address, "none" nothing.
std::optional<boost::asio::ip::address> testResolve(const std::string& host)
{
    if (host == "none")
        return std::nullopt;
    if (host == "any")
        return boost::asio::ip::make_address("0.0.0.0");
    if (host == "stun.example.net" || host == "alt.stun.example.net")
        return boost::asio::ip::make_address("198.51.100.9");
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return ec ? std::nullopt : std::optional(address);
}

TEST(StunServerTable, keysInOrderFallbackLastUnusableLeftOut)
{
    StunDiscovery::Options options;
    options.resolve = testResolve;
    StunDiscovery discovery([](std::uint32_t, const sip::Tuple&) {}, [](std::uint32_t) { return std::nullopt; },
                            options);
    const std::vector<std::pair<std::string, int>> items{{"STUN.example.net", 3479}, {"198.51.100.1", 0},
                                                         {"none", 3478},             {"any", 3478},
                                                         {"198.51.100.2", 3480},     {"alt.stun.example.net", 3478}};
    // "STUN.example.net" is the fallback host in another case; "alt.stun..." contains it and replaces it.
    EXPECT_EQ(discovery.configureStun(items, "stun.example.net"), 3u);
    const auto table = discovery.servers();
    std::vector<std::pair<std::int32_t, std::string>> seen;
    for (const auto& [key, server] : table)
        seen.emplace_back(key, server.address.to_string() + ":" + std::to_string(server.port));
    EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::string>>{
                        {2, "198.51.100.1:3478"}, {5, "198.51.100.2:3480"}, {kFallbackStunKey, "198.51.100.9:3478"}}));
}

/// Transports that "learn" a mapped address once a request went to the answering server.
struct FakeNetwork {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> sent;   // guarded by mutex
    std::map<std::uint32_t, sip::Tuple> mapped;                 // guarded by mutex
    std::string answering;                                      // the server that answers
};

struct DiscoveryCase {
    const char* name;
    std::vector<std::pair<std::string, int>> servers;
    std::string fallback;
    std::string answering;
    std::vector<StunTransport> transports;
    bool queued;
    bool found;
    std::vector<std::string> sentTo;   // in order
};
std::ostream& operator<<(std::ostream& os, const DiscoveryCase& c) { return os << c.name; }
class StunDiscoveryRuns : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(StunDiscoveryRuns, serversInTurnFallbackOnlyInTheSecondRun)
{
    const auto& c = GetParam();
    FakeNetwork net;
    net.answering = c.answering;
    StunDiscovery::Options options;
    options.resolve = testResolve;
    options.steps = 3;   // a silent server is given up after three looks
    StunDiscovery discovery(
        [&net](std::uint32_t key, const sip::Tuple& server) {
            std::lock_guard lock(net.mutex);
            const std::string to = server.address.to_string();
            net.sent.emplace_back(key, to);
            if (to == net.answering) {
                sip::Tuple mapped;
                mapped.address = boost::asio::ip::make_address("203.0.113.7");
                mapped.port = 40000;
                net.mapped[key] = mapped;
            }
        },
        [&net](std::uint32_t key) -> std::optional<sip::Tuple> {
            std::lock_guard lock(net.mutex);
            const auto it = net.mapped.find(key);
            return it == net.mapped.end() ? std::nullopt : std::optional(it->second);
        },
        options);
    std::atomic<int> ended{0};
    std::atomic<bool> found{false};
    std::string reported;
    discovery.setOnPublicAddress([&reported](const std::string& address) { reported = address; });
    discovery.setOnDiscoveryEnd([&](bool ok) {
        found = ok;
        ++ended;
        Vantrel::test::processWakeup().notify();
    });
    (void)discovery.configureStun(c.servers, c.fallback);
    ASSERT_EQ(discovery.discoverStun(c.transports), c.queued);
    if (!c.queued)
        return;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return ended.load() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(found.load(), c.found);
    EXPECT_EQ(discovery.publicAddress(), c.found ? "203.0.113.7" : "");
    EXPECT_EQ(reported, c.found ? "203.0.113.7" : "");
    std::vector<std::string> sentTo;
    for (const auto& [key, to] : net.sent)
        sentTo.push_back(std::to_string(key) + ">" + to);
    EXPECT_EQ(sentTo, c.sentTo);
}

const std::vector<StunTransport> kOne{{7, false}};
INSTANTIATE_TEST_SUITE_P(
    Runs, StunDiscoveryRuns,
    ::testing::Values(
        DiscoveryCase{"firstAnswers", {{"198.51.100.1", 3478}, {"198.51.100.2", 3478}}, "", "198.51.100.1", kOne,
                      true, true, {"7>198.51.100.1"}},
        DiscoveryCase{"secondAnswers", {{"198.51.100.1", 3478}, {"198.51.100.2", 3478}}, "", "198.51.100.2", kOne,
                      true, true, {"7>198.51.100.1", "7>198.51.100.2"}},
        DiscoveryCase{"onlyTheFallbackAnswers",
                      {{"stun.example.net", 3478}, {"198.51.100.1", 3478}},
                      "stun.example.net",
                      "198.51.100.9",
                      kOne,
                      true,
                      true,
                      {"7>198.51.100.1", "7>198.51.100.1", "7>198.51.100.9"}},
        DiscoveryCase{"nobodyAnswers", {{"198.51.100.1", 3478}}, "", "", {{7, false}, {8, false}}, true, false,
                      {"7>198.51.100.1", "8>198.51.100.1", "7>198.51.100.1", "8>198.51.100.1"}},
        DiscoveryCase{"loopbackTransportsAskNobody", {{"198.51.100.1", 3478}}, "", "198.51.100.1", {{7, true}},
                      false, false, {}},
        DiscoveryCase{"noServerNothingQueued", {{"none", 3478}}, "", "", kOne, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunDiscoveryStop, aStopEndsAWaitingDiscoveryAtOnce)
{
    StunDiscovery::Options options;
    options.resolve = testResolve;
    options.steps = 1'000'000;   // would wait for a day
    std::atomic<int> sent{0};
    StunDiscovery discovery([&sent](std::uint32_t, const sip::Tuple&) {
        ++sent;
        Vantrel::test::processWakeup().notify();
    },
                            [](std::uint32_t) { return std::nullopt; }, options);
    (void)discovery.configureStun({{"198.51.100.1", 3478}}, "");
    ASSERT_TRUE(discovery.discoverStun(kOne));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return sent.load() >= 1; }));
    discovery.stop();   // returns: the worker left its wait
    EXPECT_FALSE(discovery.discoverStun(kOne));
}

} // namespace
} // namespace VantPBX
