#include "sip/tests/support/IoLoop.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <poll.h>

#include <map>

namespace sip {
namespace {

namespace asio = boost::asio;

/// Throws on its first request, answers the others with 200.
class ThrowingUser final : public TransactionUser {
public:
    SipStack* stack = nullptr;
    int seen = 0;
    void onRequest(TransactionId id, const SipMessage& request, const Tuple&) override
    {
        if (++seen == 1)
            throw std::runtime_error("handler fault");
        (void)stack->transactions().sendResponse(id, SipMessage::makeResponse(request, 200));
    }
    void onResponse(TransactionId, const SipMessage&) override {}
    void onAck(const SipMessage&, const Tuple&) override {}
    void onCancel(TransactionId, const SipMessage&) override {}
};

std::string options(std::uint16_t port, std::string_view branch)
{
    return "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=" +
           std::string(branch) + "\r\nFrom: <sip:b@c>;tag=1\r\nTo: <sip:a@d>\r\nCall-ID: " + std::string(branch) +
           "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

TEST(SipStackThread, anExceptionFromTheUserDoesNotStopTheStack)
{
    Log::setExternalLogger([](const LogRecord&) { return false; });   // the fault is expected
    ThrowingUser user;
    SipStack stack(user);
    user.stack = &stack;
    Tuple local;
    TransportSettings settings;
    ASSERT_EQ(stack.transports().addTransport(settings, &local), TransportResult::Ok);
    stack.run();
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = socket.local_endpoint().port();
    const asio::ip::udp::endpoint to(local.address, local.port);
    socket.send_to(asio::buffer(options(port, "z9hG4bKfirst")), to);
    socket.send_to(asio::buffer(options(port, "z9hG4bKsecond")), to);
    // The faulty first request is answered 500, the second 200: the stack goes on.
    std::map<std::string, std::string> statusByBranch;
    std::array<char, 4096> buffer{};
    for (int i = 0; i < 2; ++i) {
        pollfd pfd{socket.native_handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(test::kWait).count())), 1);
        asio::ip::udp::endpoint from;
        const std::string answer(buffer.data(), socket.receive_from(asio::buffer(buffer), from));
        const std::string branch = answer.find("z9hG4bKfirst") != std::string::npos ? "first" : "second";
        statusByBranch[branch] = answer.substr(0, answer.find("\r\n"));
    }
    EXPECT_EQ(statusByBranch["first"], "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(statusByBranch["second"], "SIP/2.0 200 OK");
    stack.stop();
    Log::setExternalLogger(nullptr);
}

} // namespace
} // namespace sip
