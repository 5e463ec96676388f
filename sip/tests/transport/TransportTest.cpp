/*
 * Sends SIP, STUN and deliberately bad traffic through real loopback sockets and checks what is
 * delivered, answered, dropped or closed. A test opens one or more Endpoint objects, sends through
 * one and waits on another, or plays the remote side itself with a raw Asio socket. Adding,
 * removing, listing and sending on a manager go through loop().call(), which runs the work on the
 * endpoint's loop and hands the result back to the test thread. Where a message must not arrive, a
 * good one is sent after it, so that its arrival shows the earlier one was passed over.
 */
#include "sip/message/MessageParser.hpp"
#include "sip/transport/Stun.hpp"
#include "sip/transport/TransportManager.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/tests/support/SocketDescriptors.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>

#include <future>

namespace sip {
namespace {

using test::Endpoint;
using test::options;
using test::PathCase;
using test::Received;

namespace asio = boost::asio;

// Runs each TEST_P below once per PathCase, so one test body covers datagram and connection
// transports over both IPv4 and IPv6. Where the two kinds differ, the body branches on
// isReliable(GetParam().type).
class SipTransportPathTest : public test::TransportPathTest {};

TEST_P(SipTransportPathTest, requestAndResponseCrossTheTransport)
{
    Endpoint a;
    Endpoint b;
    const Tuple localA = a.open(settings());
    const Tuple localB = b.open(settings());
    // Port 0 cannot be sent to, so a listener that reported no port stops the test here and not in
    // a later wait.
    ASSERT_NE(localB.port, 0);
    ASSERT_EQ(a.send(options(localA, "z9hG4bKpath1"), localB), TransportResult::Ok);
    auto request = b.next();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->msg.method(), "OPTIONS");
    Via via;
    ASSERT_TRUE(request->msg.topVia(via));
    // The receiver writes the port it really saw into rport. Over a connection that is the port A
    // connected from, not A's listening port, so the check compares with request->source and not
    // with localA.
    EXPECT_EQ(via.params.get("rport"), std::to_string(request->source.port));
    // The way back is worked out from the request and its real source. Using localA would send a
    // stream response to A's listener instead of the connection the request came in on.
    const Tuple back = TransportManager::responseDestination(request->msg, request->source);
    ASSERT_EQ(b.send(SipMessage::makeResponse(request->msg, 200), back), TransportResult::Ok);
    auto response = a.next();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->msg.statusCode(), 200);
    // options() builds the Call-ID as "call-" plus the branch, so a message can be recognised on
    // arrival by the branch it was sent with.
    EXPECT_EQ(response->msg.callId(), "call-z9hG4bKpath1");
    if (isReliable(GetParam().type)) {
        // The response came back over the connection A opened: no second connection.
        EXPECT_EQ(a.loop().call([&] { return a.manager().transports().size(); }), 1u);
        // A non-zero connectionId marks a source that is a connection, so this shows the response
        // was read from one.
        EXPECT_EQ(response->source.connectionId != 0, true);
    }
}

TEST_P(SipTransportPathTest, socketsAreNotInheritedByChildProcesses)
{
    Endpoint a;
    Endpoint b;
    const Tuple localA = a.open(settings());
    const Tuple localB = b.open(settings());
    ASSERT_EQ(a.send(options(localA, "z9hG4bKexec"), localB), TransportResult::Ok);
    // Waiting for the arrival guarantees that B has accepted the connection. Without it the
    // descriptor count below could run too early and find one socket fewer.
    ASSERT_TRUE(b.next().has_value());
    // Each listener or datagram socket; for a connection also the one A made to B and
    // the one B accepted.
    const auto atA = test::socketsOnPort(localA.port);
    const auto atB = test::socketsOnPort(localB.port);
    // A's connection to B leaves from a port the system picks, so only A's own listener or
    // datagram socket is on localA.port.
    EXPECT_EQ(atA.size(), 1u);
    // Both endpoints live in this process, so B's port shows up three times for a stream: the
    // listener, the accepted socket, and A's socket whose remote port it is. A datagram transport
    // has a single socket.
    EXPECT_EQ(atB.size(), isReliable(GetParam().type) ? 3u : 1u);
    for (const auto& sockets : {atA, atB})
        for (const auto& socket : sockets)
            EXPECT_TRUE(socket.closeOnExec) << "descriptor " << socket.fd << " would be inherited";
}

INSTANTIATE_TEST_SUITE_P(Paths, SipTransportPathTest,
                         ::testing::Values(PathCase{TransportType::Udp, "127.0.0.1"},
                                           PathCase{TransportType::Udp, "::1"},
                                           PathCase{TransportType::Tcp, "127.0.0.1"},
                                           PathCase{TransportType::Tcp, "::1"},
                                           PathCase{TransportType::Tls, "127.0.0.1"},
                                           PathCase{TransportType::Tls, "::1"}));

// One TLS attempt: the name expected of the server, whether A checks it, and whether the message
// should then reach B.
struct ServerNameCase {
    std::string serverName;
    bool verify;
    bool delivered;
};
std::ostream& operator<<(std::ostream& os, const ServerNameCase& c)
{
    return os << "'" << c.serverName << "'" << (c.verify ? " verified" : " unverified");
}
class SipTlsServerNameTest : public ::testing::TestWithParam<ServerNameCase> {};

TEST_P(SipTlsServerNameTest, outgoingTlsChecksTheServerIdentityWhenAsked)
{
    const auto cert = test::TestCertificate::make();   // CN=localhost
    ASSERT_FALSE(cert.folder.empty());
    TransportSettings settings;
    settings.type = TransportType::Tls;
    settings.certificateFile = cert.certificate;
    settings.privateKeyFile = cert.key;
    // The certificate is also given as the trusted CA, so the chain is accepted and only the name
    // can make verification fail.
    settings.caFile = cert.certificate;
    settings.verifyServers = GetParam().verify;
    Endpoint a;
    Endpoint b;
    const Tuple localA = a.open(settings);
    Tuple destination = b.open(settings);
    // The tuple came from B's manager, so its transport id is one of B's. It is cleared before A
    // uses the tuple as a destination.
    destination.transportId = 0;
    destination.serverName = GetParam().serverName;
    std::promise<void> failed;
    auto failedFuture = failed.get_future();
    // This calls the manager directly to pass a failure callback. The callback runs later, on the
    // loop, and the promise carries the news to the test thread.
    const auto result = a.loop().call([&] {
        return a.manager().send(options(localA, "z9hG4bKname"), destination, [&failed] { failed.set_value(); });
    });
    // Ok only means the message was taken on. The TLS handshake comes afterwards, so a refused
    // name is reported through the callback and not here.
    ASSERT_EQ(result, TransportResult::Ok);
    if (GetParam().delivered) {
        ASSERT_TRUE(b.next().has_value());
    } else {
        EXPECT_EQ(failedFuture.wait_until(test::deadline()), std::future_status::ready);
        // The refusal is checked at both ends: A's callback ran, and B counted no message.
        EXPECT_EQ(b.manager().counters().received.load(), 0u);
    }
    cert.remove();
}

// The same wrong name appears twice, refused with checking on and delivered with it off, which
// shows that verifyServers is what decides.
INSTANTIATE_TEST_SUITE_P(Rfc5922, SipTlsServerNameTest,
                         ::testing::Values(ServerNameCase{"localhost", true, true},
                                           ServerNameCase{"wrong.example.com", true, false},
                                           ServerNameCase{"wrong.example.com", false, true},
                                           ServerNameCase{"", false, true}));

/// Waits (bounded by the test deadline) until the socket has something to read or is closed.
bool waitReadable(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    // poll() returns 0 on timeout and -1 on error, so only 1 counts as ready. A closed peer also
    // makes the descriptor ready, which the tests that expect a close depend on.
    return ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(test::kWait).count())) == 1;
}

/// A plain socket standing in for a misbehaving peer.
std::string udpExchange(const Tuple& to, const std::string& datagram, bool expectAnswer)
{
    // The result is empty when no answer was wanted, when none came in time and when the receive
    // failed, so a caller that needs an answer must check for it.
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    socket.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(to.address, to.port));
    // send_to has already handed the datagram to the kernel, so closing the socket on return does
    // not take it back.
    if (!expectAnswer)
        return {};
    std::array<char, 65536> buffer{};
    asio::ip::udp::endpoint from;
    // receive_from would block without limit, so the bounded wait has to come first.
    if (!waitReadable(socket.native_handle()))
        return {};
    boost::system::error_code ec;
    const std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
    return ec ? std::string() : std::string(buffer.data(), n);
}

TEST(SipTransport, malformedRequestGets400WithReason)
{
    Endpoint b;
    const Tuple local = b.open(TransportSettings{});
    // The doubled spaces break the request line only. The headers are intact, so the refusal can
    // still be routed back and can repeat the Call-ID.
    const std::string bad = "INVITE  sip:user@example.com  SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKx;rport\r\n"
                            "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: bad1\r\nCSeq: 1 INVITE\r\n"
                            "Content-Length: 0\r\n\r\n";
    const std::string answer = udpExchange(local, bad, true);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "SIP/2.0 400 Malformed Request-Line");
    EXPECT_NE(answer.find("Call-ID: bad1"), std::string::npos);
    // Here the request line is well formed and only the version is foreign, which earns a 505
    // instead of a 400.
    const std::string badVersion = "OPTIONS sip:a@b SIP/3.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKy;rport\r\n"
                                   "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: bad2\r\nCSeq: 1 OPTIONS\r\n\r\n";
    const std::string answer2 = udpExchange(local, badVersion, true);
    EXPECT_EQ(answer2.substr(0, answer2.find("\r\n")), "SIP/2.0 505 Version Not Supported");
    // Both refusals are counted, the 505 as well as the 400.
    EXPECT_EQ(b.manager().counters().answeredMalformed.load(), 2u);
}

// A fan-out sent between holdSends() and releaseSends() leaves at the release, in the
// order it was sent (one sendmmsg), and what is held when its transport closes still leaves.
TEST(SipTransport, heldSendsLeaveTogetherInOrderOnRelease)
{
    asio::io_context io;
    asio::ip::udp::socket peer(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Non-blocking mode lets queued() return at once when nothing has arrived. callIdOf() does its
    // own waiting first.
    peer.non_blocking(true);
    Tuple to;
    to.address = peer.local_endpoint().address();
    to.port = peer.local_endpoint().port();
    to.transport = TransportType::Udp;
    // Takes one datagram off the socket and returns its Call-ID. A timeout, a receive error or a
    // parse failure gives an empty string, which then fails the comparison at the caller.
    const auto callIdOf = [&]() -> std::string {
        if (!waitReadable(peer.native_handle()))
            return {};
        std::array<char, 65536> buffer{};
        boost::system::error_code ec;
        const std::size_t n = peer.receive(asio::buffer(buffer), 0, ec);
        SipMessage msg;
        if (ec || !MessageParser::parse(std::make_shared<const std::string>(buffer.data(), n), msg, true).ok())
            return {};
        // Copied into a string because msg ends with this lambda.
        return std::string(msg.callId());
    };
    // Peeking leaves the datagram in the queue for callIdOf() to read later. The small buffer is
    // enough, since only the presence of a datagram matters.
    const auto queued = [&] {
        std::array<char, 16> buffer{};
        boost::system::error_code ec;
        (void)peer.receive(asio::buffer(buffer), asio::socket_base::message_peek, ec);
        return !ec;
    };
    Endpoint a;
    const Tuple local = a.open(TransportSettings{});
    bool heldBack = false;
    // The holds, the sends and the check are in a single call, so they run on the loop as one
    // piece of work.
    a.loop().call([&] {
        a.manager().holdSends();
        a.manager().holdSends();   // nested: only the outer release sends
        for (const char* branch : {"z9hG4bKh1", "z9hG4bKh2", "z9hG4bKh3"})
            EXPECT_EQ(a.manager().send(options(local, branch), to), TransportResult::Ok);
        a.manager().releaseSends();
        // Two holds and one release leave one hold open, so none of the three messages may have
        // left yet.
        heldBack = !queued();
        a.manager().releaseSends();
    });
    EXPECT_TRUE(heldBack);
    EXPECT_EQ(callIdOf(), "call-z9hG4bKh1");
    EXPECT_EQ(callIdOf(), "call-z9hG4bKh2");
    EXPECT_EQ(callIdOf(), "call-z9hG4bKh3");
    EXPECT_EQ(a.manager().counters().sent.load(), 3u);
    a.loop().call([&] {
        a.manager().holdSends();
        EXPECT_EQ(a.manager().send(options(local, "z9hG4bKh4"), to), TransportResult::Ok);
        // The transport goes away while z9hG4bKh4 is still held. The message must leave all the
        // same, and the release that follows must cope with the missing transport.
        EXPECT_EQ(a.manager().removeTransport(local.transportId), TransportResult::Ok);
        a.manager().releaseSends();
    });
    EXPECT_EQ(callIdOf(), "call-z9hG4bKh4");
}

TEST(SipTransport, stunBindingRequestIsAnswered)
{
    Endpoint b;
    const Tuple local = b.open(TransportSettings{});
    // A STUN transaction id is 12 bytes long, hence the twelve letters.
    const std::string request = stun::bindingRequest("abcdefghijkl");
    const std::string answer = udpExchange(local, request, true);
    asio::ip::address mapped;
    std::uint16_t port = 0;
    // The mapped address is that of the short-lived socket inside udpExchange. Its port was picked
    // by the system, so the test can only ask that it is not 0.
    ASSERT_TRUE(stun::mappedAddress(answer, mapped, port));
    EXPECT_EQ(mapped.to_string(), "127.0.0.1");
    EXPECT_NE(port, 0);
    // And the client side: one transport asks another and learns its own address.
    Endpoint a;
    const Tuple localA = a.open(TransportSettings{});
    // The request leaves from A's own SIP socket, so the address B reports back is the one that
    // socket has. That is why the learned port must equal localA.port.
    a.loop().call([&] { (void)a.manager().udpTransport(localA.transportId)->sendStunRequest(local); });
    std::optional<Tuple> learned;
    const auto until = test::deadline();
    // The answer arrives on A's loop at some later moment, so the test keeps asking through that
    // loop until the address is there or the deadline passes.
    while (!learned && std::chrono::steady_clock::now() < until) {
        learned = a.loop().call([&] { return a.manager().udpTransport(localA.transportId)->mappedAddress(); });
        std::this_thread::yield();
    }
    ASSERT_TRUE(learned.has_value());
    EXPECT_EQ(learned->port, localA.port);
}

TEST(SipTransport, oversizedPlainAndInterceptedDatagramsNeverReachTheStack)
{
    Endpoint b;
    TransportSettings settings;
    // The 1000-byte body below is over this limit on its own, while a bare OPTIONS fits.
    settings.maxMessageSize = 600;
    const Tuple local = b.open(settings);
    // Returning true claims the datagram, and the stack then does not see it.
    b.manager().hooks().interceptor = [](std::string_view d, const Tuple&, const Tuple&) {
        return d.find("vantrel_customize_stun") != std::string_view::npos;
    };
    Endpoint a;
    const Tuple localA = a.open(TransportSettings{});
    SipMessage big = options(localA, "z9hG4bKbig");
    big.setBody("text/plain", std::string(1000, 'x'));
    // A keeps the default limit and sends the message without complaint, so it is B's limit that
    // drops it.
    ASSERT_EQ(a.send(big, local), TransportResult::Ok);
    (void)udpExchange(local, "3132372e302e302e313a35303630vantrel_customize_stun", false);
    (void)udpExchange(local, "\r\n\r\n", false);
    ASSERT_EQ(a.send(options(localA, "z9hG4bKsmall"), local), TransportResult::Ok);
    auto first = b.next();
    ASSERT_TRUE(first.has_value());
    // The small message was sent last, so finding it first means the three before it were passed
    // over. The counter below confirms that they were not counted as received either.
    EXPECT_EQ(first->msg.callId(), "call-z9hG4bKsmall");
    EXPECT_EQ(b.manager().counters().received.load(), 1u);
}

TEST(SipTransport, cipherHookCoversEveryDatagram)
{
    // XOR with a fixed byte undoes itself, so one function serves both directions: 'O' is 0x4f,
    // 0x4f ^ 0x5a gives 0x15, and 0x15 ^ 0x5a gives 0x4f again.
    auto xorCipher = [](std::string_view in, std::string& out) {
        out.assign(in);
        for (char& c : out)
            c = static_cast<char>(c ^ 0x5a);
        return true;
    };
    Endpoint a;
    Endpoint b;
    for (Endpoint* e : {&a, &b})
        e->manager().hooks().cipher = DatagramCipher{xorCipher, xorCipher};
    TransportSettings settings;
    settings.encrypted = true;
    const Tuple localA = a.open(settings);
    const Tuple localB = b.open(settings);
    // Plain SIP to an encrypted transport is dropped; the enciphered message that follows arrives.
    (void)udpExchange(localB, options(localA, "z9hG4bKplain").encode(), false);
    ASSERT_EQ(a.send(options(localA, "z9hG4bKsecret"), localB), TransportResult::Ok);
    auto got = b.next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->msg.callId(), "call-z9hG4bKsecret");
}

TEST(SipTransport, streamGarbageClosesTheConnectionAndPingGetsPong)
{
    Endpoint b;
    TransportSettings settings;
    settings.type = TransportType::Tcp;
    const Tuple local = b.open(settings);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(local.address, local.port));
    // Over a stream a double CRLF is a keep-alive ping, and the answer is a single CRLF, the two
    // bytes read below.
    asio::write(socket, asio::buffer(std::string("\r\n\r\n")));
    std::array<char, 2> pong{};
    ASSERT_TRUE(waitReadable(socket.native_handle()));
    asio::read(socket, asio::buffer(pong));
    EXPECT_EQ(std::string(pong.data(), 2), "\r\n");
    // This block has no Content-Length. On a stream that leaves no way to tell where the next
    // message starts, so closing the connection is the only way out.
    asio::write(socket, asio::buffer(std::string("GARBAGE WITHOUT LENGTH\r\nX: y\r\n\r\n")));
    ASSERT_TRUE(waitReadable(socket.native_handle()));
    boost::system::error_code ec;
    std::array<char, 16> rest{};
    socket.read_some(asio::buffer(rest), ec);
    // End of file means an orderly close, with no answer sent before it.
    EXPECT_EQ(ec, asio::error::eof);
}

TEST(SipTransport, connectionLimitRefusesTheExtraConnection)
{
    Endpoint b;
    TransportSettings settings;
    settings.type = TransportType::Tcp;
    settings.maxConnections = 1;
    const Tuple local = b.open(settings);
    asio::io_context io;
    asio::ip::tcp::socket first(io);
    first.connect(asio::ip::tcp::endpoint(local.address, local.port));
    // A ping answered means the server has taken the first connection on.
    asio::write(first, asio::buffer(std::string("\r\n\r\n")));
    std::array<char, 2> pong{};
    ASSERT_TRUE(waitReadable(first.native_handle()));
    asio::read(first, asio::buffer(pong));
    asio::ip::tcp::socket second(io);
    // The kernel completes this connect before the server has looked at the connection, so it
    // succeeds even over the limit. The refusal only shows as a close afterwards. The first socket
    // must stay open until then to keep the one place taken.
    second.connect(asio::ip::tcp::endpoint(local.address, local.port));
    ASSERT_TRUE(waitReadable(second.native_handle()));
    boost::system::error_code ec;
    std::array<char, 16> rest{};
    second.read_some(asio::buffer(rest), ec);
    // Depending on timing, the close is seen as an orderly end or as a reset, and both count as
    // refused.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST(SipTransport, idleConnectionIsClosed)
{
    Endpoint b;
    TransportSettings settings;
    settings.type = TransportType::Tcp;
    // This must stay well below test::kWait, or the wait below would give up before the server
    // closes the connection.
    settings.idleTimeout = std::chrono::milliseconds(200);
    const Tuple local = b.open(settings);
    asio::io_context io;
    asio::ip::tcp::socket quiet(io);
    quiet.connect(asio::ip::tcp::endpoint(local.address, local.port));
    ASSERT_TRUE(waitReadable(quiet.native_handle()));   // the server closes it
    boost::system::error_code ec;
    std::array<char, 16> rest{};
    quiet.read_some(asio::buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    // Only the idle connection goes; the listener must still be there.
    EXPECT_EQ(b.loop().call([&] { return b.manager().transports().size(); }), 1u);
}

TEST(SipTransport, addAndRemoveAtRunTime)
{
    Endpoint b;
    const Tuple udp = b.open(TransportSettings{});
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    const Tuple stream = b.open(tcp);
    EXPECT_EQ(b.loop().call([&] { return b.manager().transports().size(); }), 2u);
    EXPECT_EQ(b.loop().call([&] { return b.manager().removeTransport(udp.transportId); }), TransportResult::Ok);
    // Removing the same id again reports NotFound, so a repeated removal is harmless to the
    // remaining transport.
    EXPECT_EQ(b.loop().call([&] { return b.manager().removeTransport(udp.transportId); }), TransportResult::NotFound);
    // The TCP transport is still open, but it must not stand in for the UDP one that was removed.
    EXPECT_EQ(b.send(options(stream, "z9hG4bKnone"), Tuple{udp.address, udp.port, TransportType::Udp, 0, 0, {}, {}}),
              TransportResult::NoTransport);
    TransportSettings busy;
    busy.type = TransportType::Tcp;
    // This port is held by the stream listener opened above, so the bind has to fail.
    busy.port = stream.port;
    Tuple ignored;
    EXPECT_EQ(b.loop().call([&] { return b.manager().addTransport(busy, &ignored); }), TransportResult::BindFailed);
    TransportSettings badTls;
    badTls.type = TransportType::Tls;
    // The missing certificate is reported when the transport is added, not at the first handshake.
    badTls.certificateFile = "/nonexistent.pem";
    EXPECT_EQ(b.loop().call([&] { return b.manager().addTransport(badTls, &ignored); }),
              TransportResult::TlsSetupFailed);
}

TEST(SipTransport, udpPortIsSharedOnlyWhenBothAskForIt)
{
    BoundedFifo<std::string> arrivals{8};   // outlives the endpoints that fill it
    Endpoint first;
    Endpoint second;
    TransportSettings shared;
    shared.reusePort = true;
    shared.receiveBufferSize = 1 << 20;
    const Tuple one = first.open(shared);
    // The second endpoint asks for the very port the system gave the first.
    shared.port = one.port;
    Tuple two;
    EXPECT_EQ(second.loop().call([&] { return second.manager().addTransport(shared, &two); }), TransportResult::Ok);
    EXPECT_EQ(two.port, one.port);
    // The kernel shares a port only if each socket on it asked for that, so this bind fails
    // although the two already there agreed to share.
    TransportSettings exclusive;
    exclusive.port = one.port;
    Tuple ignored;
    EXPECT_EQ(second.loop().call([&] { return second.manager().addTransport(exclusive, &ignored); }),
              TransportResult::BindFailed);
    // Whichever socket the kernel picks, the request arrives.
    for (Endpoint* e : {&first, &second})
        e->loop().call([&arrivals, e] {
            // Both endpoints push into the same queue from their own loops, so one wait covers
            // either of them.
            e->manager().setMessageHandler([&arrivals](SipMessage&& msg, const Tuple&, const Tuple&) {
                (void)arrivals.push(std::string(msg.callId()));
            });
        });
    Endpoint client;
    const Tuple from = client.open(TransportSettings{});
    ASSERT_EQ(client.send(options(from, "z9hG4bKshared"), one), TransportResult::Ok);
    EXPECT_EQ(arrivals.popUntil(test::deadline()), std::optional<std::string>("call-z9hG4bKshared"));
}

} // namespace
} // namespace sip
