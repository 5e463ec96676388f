/*
 * Checks where a request's source is taken from, and how Dispatcher sizes its threads and answers
 * when a look-up throws. Each source case wraps one Via in a REGISTER text, parses it and compares
 * what RequestSource::of returns with the expected address, port and transport. The dispatcher
 * test gathers answers through a callback into a vector that is shared under a mutex, and waits on
 * a condition variable until both have come.
 */
#include "pbx/auth/RequestSource.hpp"

#include "pbx/auth/Dispatcher.hpp"
#include "sip/message/MessageParser.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace VantPBX {
namespace {

struct SourceCase {
    const char* name;
    const char* via;
    const char* ip;
    std::uint16_t port;
    const char* transport;
    /// Where the transport received the request from; empty: it named nothing.
    const char* receivedFrom = "";
    // Read, like receivedOver, only when receivedFrom is not empty; otherwise the test passes a
    // default-built tuple.
    std::uint16_t receivedPort = 0;
    sip::TransportType receivedOver = sip::TransportType::Udp;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// its bytes.
std::ostream& operator<<(std::ostream& os, const SourceCase& c)
{
    return os << c.name;
}

class RequestSourceFromVia : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RequestSourceFromVia, takesTheStampedSourceNeverTheClaimedSentBy)
{
    const SourceCase& c = GetParam();
    // Only the Via differs between cases, so a differing result comes from the Via or the tuple.
    const std::string text = std::string("REGISTER sip:t1.test SIP/2.0\r\nVia: ") + c.via +
                             "\r\nFrom: <sip:101@t1.test>;tag=1\r\nTo: <sip:101@t1.test>\r\nCall-ID: a\r\n"
                             "CSeq: 1 REGISTER\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sip::SipMessage message;
    // A fatal check, because the fields of a message that did not parse would prove nothing about
    // the source.
    ASSERT_TRUE(sip::MessageParser::parse(text, message).ok()) << text;
    sip::Tuple received;
    if (*c.receivedFrom != '\0') {
        received.address = boost::asio::ip::make_address(c.receivedFrom);
        received.port = c.receivedPort;
        received.transport = c.receivedOver;
    }
    const RequestSource source = RequestSource::of(message, received);
    EXPECT_EQ(source.ip, c.ip);
    EXPECT_EQ(source.port, c.port);
    EXPECT_EQ(source.transport, c.transport);
}

INSTANTIATE_TEST_SUITE_P(
    Vias, RequestSourceFromVia,
    ::testing::Values(
        SourceCase{"plain", "SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bK1", "192.0.2.1", 5062, "UDP"},
        SourceCase{"spoofedSentByIsStamped", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1;received=198.51.100.9",
                   "198.51.100.9", 5060, "UDP"},
        SourceCase{"rportGivesThePort", "SIP/2.0/tcp pc.test;branch=z9hG4bK1;received=192.0.2.4;rport=40000",
                   "192.0.2.4", 40000, "TCP"},
        SourceCase{"ipv6", "SIP/2.0/UDP [2001:DB8::1]:5070;branch=z9hG4bK1", "2001:db8::1", 5070, "UDP"},
        // The transport's own view wins over whatever the Via says, its port above all.
        SourceCase{"sentByPortWithoutRportIsNotTheSource", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1", "127.0.0.1",
                   40312, "UDP", "127.0.0.1", 40312, sip::TransportType::Udp},
        SourceCase{"connectionOverTheViasTransport", "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1", "192.0.2.7", 5062,
                   "TCP", "::ffff:192.0.2.7", 5062, sip::TransportType::Tcp},
        SourceCase{"ipv6Connection", "SIP/2.0/TLS [2001:db8::1]:5061;branch=z9hG4bK1", "2001:db8::2", 40000, "TLS",
                   "2001:DB8::2", 40000, sip::TransportType::Tls}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherThreads, countFollowsTheSetting)
{
    // Zero and negative settings still give one thread. 10 is taken as it is, while 11 gives 8 and
    // not the nearest accepted value.
    EXPECT_EQ(Dispatcher::threadCountFor(0), 1);
    EXPECT_EQ(Dispatcher::threadCountFor(-3), 1);
    EXPECT_EQ(Dispatcher::threadCountFor(10), 10);
    EXPECT_EQ(Dispatcher::threadCountFor(11), 8);
}

/// A worker whose look-up throws, as a database client may.
class ThrowingWorker final : public Worker {
public:
    bool process(AuthMessage&) override { throw std::runtime_error("look-up broke"); }
    [[nodiscard]] std::unique_ptr<Worker> clone() const override { return std::make_unique<ThrowingWorker>(); }
};

// A look-up that throws still answers everyone in its batch, as failed: a watcher's existence
// check left unanswered would leave its SUBSCRIBE waiting for ever.
TEST(DispatcherThreads, aThrowingLookUpAnswersEveryMessageAsFailed)
{
    // The callback holds these by reference, so they are declared outside the dispatcher's block
    // and outlive it.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<AuthMessage> answered;
    {
        Dispatcher dispatcher(ThrowingWorker(), 1, 8, [&](AuthMessage&& message) {
            std::lock_guard lock(mutex);
            answered.push_back(std::move(message));
            done.notify_all();
        });
        VantUserAuthInfo info;
        info.user = "101";
        info.mode = sip::UserAuthInfo::Mode::RetrievedA1;
        PresenceUserExists question;
        question.user = "102";
        question.exists = true;
        ASSERT_EQ(dispatcher.postQuietly(info), DispatchResult::Queued);
        ASSERT_EQ(dispatcher.postQuietly(question), DispatchResult::Queued);
        dispatcher.wake();
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so answers that came early are not missed. The
        // wait gives up the mutex, which the callback needs to add its answer.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return answered.size() == 2; }))
            << answered.size() << " of 2 answered";
    }
    // The answers are expected in the order posted. The alternative is asserted first because
    // std::get throws on the wrong one.
    ASSERT_TRUE(std::holds_alternative<VantUserAuthInfo>(answered[0]));
    EXPECT_EQ(std::get<VantUserAuthInfo>(answered[0]).mode, sip::UserAuthInfo::Mode::Error);
    ASSERT_TRUE(std::holds_alternative<PresenceUserExists>(answered[1]));
    EXPECT_TRUE(std::get<PresenceUserExists>(answered[1]).failed);
}

} // namespace
} // namespace VantPBX
