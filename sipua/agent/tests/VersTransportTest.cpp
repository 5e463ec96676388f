#include "sipua/agent/ExEncryption.hpp"
#include "sipua/agent/UserAgent.hpp"

#include "AgentHarness.hpp"
#include "common/util/testing/WaitFor.hpp"

#include "sip/dum/OutOfDialogReq.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <array>

namespace Vantrel {
namespace {

/// Counts the answers to the OPTIONS an agent sends.
class OptionsAnswers : public sip::OutOfDialogHandler {
public:
    void onSuccess(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response) override
    {
        if (response.statusCode() == 200)
            ++ok;
    }
    std::atomic<int> ok{0};
};

/// An agent with one "VERS" transport on loopback, running.
struct VersAgent {
    explicit VersAgent(UserAgentHandlers handlers = {}) : agent(owner, "Vantrel test agent", handlers)
    {
        agent.masterProfile()->defaultFrom = sip::NameAddr(sip::Uri::fromString("sip:agent@127.0.0.1"));
        agent.setDatagramEncryption(encryption);
        EXPECT_EQ(agent.addTransport("VERS", true, 0, false, &transport), AgentResult::Ok);
        agent.start();
        dialogThread = std::make_unique<test::DialogThread>(agent);
    }
    ~VersAgent() { dialogThread.reset(); }

    void sendOptions(std::uint16_t port)
    {
        dialogThread->run([&] {
            sip::SipMessage options = agent.dum().makeOutOfDialogRequest(
                sip::NameAddr(sip::Uri::fromString("sip:peer@127.0.0.1:" + std::to_string(port))), nullptr, "OPTIONS");
            (void)agent.dum().send(std::move(options));
        });
    }

    test::AgentOwner owner;
    ExEncryption encryption;
    UserAgent agent;
    sip::Tuple transport;
    std::unique_ptr<test::DialogThread> dialogThread;
};

TEST(VersTransport, twoAgentsExchangeOptions)
{
    OptionsAnswers answers;
    UserAgentHandlers handlers;
    handlers.outOfDialog = &answers;
    VersAgent caller(handlers);
    VersAgent callee;
    caller.sendOptions(callee.transport.port);
    EXPECT_TRUE(test::waitFor([&] { return answers.ok.load() == 1; }));
    EXPECT_EQ(caller.encryption.undecipherable(), 0u);
    EXPECT_EQ(callee.encryption.undecipherable(), 0u);
}

TEST(VersTransport, whatLeavesIsEnciphered)
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket peer(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    VersAgent sender;
    sender.sendOptions(peer.local_endpoint().port());
    std::array<char, 8192> datagram{};
    const std::size_t length = peer.receive(boost::asio::buffer(datagram));
    const std::string_view wire(datagram.data(), length);
    EXPECT_EQ(wire.find("OPTIONS"), std::string_view::npos);
    std::string plain;
    ASSERT_TRUE(VersCipher().decryptDatagram(wire, plain));
    EXPECT_EQ(plain.rfind("OPTIONS sip:peer@127.0.0.1:", 0), 0u) << plain;
}

struct BadDatagram {
    const char* name;
    std::string bytes;
};
std::ostream& operator<<(std::ostream& os, const BadDatagram& c) { return os << c.name; }

class UndecipherableTest : public ::testing::TestWithParam<BadDatagram> {};

TEST_P(UndecipherableTest, isDroppedAndCountedNeverParsed)
{
    VersAgent receiver;
    boost::asio::io_context io;
    boost::asio::ip::udp::socket peer(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::uint64_t parsedBefore = receiver.agent.stack().transports().counters().received.load();
    peer.send_to(boost::asio::buffer(GetParam().bytes),
                 {boost::asio::ip::make_address("127.0.0.1"), receiver.transport.port});
    EXPECT_TRUE(test::waitFor([&] { return receiver.encryption.undecipherable() == 1; }));
    EXPECT_EQ(receiver.agent.stack().transports().counters().received.load(), parsedBefore);
    EXPECT_EQ(receiver.agent.stack().transports().counters().malformed.load(), 0u);
}

std::string enciphered(std::string_view plain)
{
    std::string out;
    EXPECT_TRUE(VersCipher().encryptDatagram(plain, out));
    return out;
}

const char* const kOptions = "OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKplain1\r\n"
                             "From: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:peer@127.0.0.1>\r\nCall-ID: plain1\r\n"
                             "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Datagrams, UndecipherableTest,
    ::testing::Values(BadDatagram{"plainSip", kOptions}, BadDatagram{"plainKeepAlive", "\r\n\r\n"},
                      BadDatagram{"prefixLeavingNoWholeBlock", std::string("a\x12") + "0123456789abcdef"},
                      // 30 bytes leave no whole block after any prefix of 4 to 9.
                      BadDatagram{"cutShort", enciphered(kOptions).substr(0, 30)},
                      BadDatagram{"oneByteChanged", [] {
                                      std::string bytes = enciphered(kOptions);
                                      bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
                                      return bytes;
                                  }()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
