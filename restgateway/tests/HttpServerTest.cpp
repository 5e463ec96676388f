#include "restgateway/RestServer.hpp"
#include "restgateway/netlib/NetLibAsyncServerImpl.hpp"
#include "restgateway/testing/TestHttpClient.hpp"
#include "restgateway/tests/TestRoutes.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

namespace Vantrel {
namespace {

using test::HttpReply;
using test::TestHttpClient;

std::shared_ptr<netlib::Settings> testSettings()
{
    auto settings = test::loopbackServerSettings();
    settings->setSessionTick(std::chrono::milliseconds(20));
    settings->setRateLimit(5);
    settings->setExemptAddresses({});
    return settings;
}

class GatewayHttpServerTest : public ::testing::Test {
protected:
    void start(std::shared_ptr<netlib::Settings> settings = testSettings())
    {
        mRoutes.registerRoutes(mServer);
        ASSERT_EQ(mServer.start(settings), netlib::ServerResult::Ok);
        mPort = mServer.server().httpPort();
        ASSERT_NE(mPort, 0);
    }

    HttpReply get(const std::string& target, const std::string& source = "127.0.0.1")
    {
        return TestHttpClient::exchange(mPort, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", source);
    }

    ManualClock mClock; // outlives the server, which reads it when given it
    test::TestRoutes mRoutes;
    RestServer mServer;
    std::uint16_t mPort = 0;
};

/// The connection kinds: every table below runs over plain TCP and over TLS.
enum class Transport { Plain, Tls };

std::ostream& operator<<(std::ostream& os, Transport t)
{
    return os << (t == Transport::Plain ? "plain" : "tls");
}

/// A server with an HTTPS listener beside the plain one, reached by the kind of
/// connection the test names.
class GatewayTransportFixture : public GatewayHttpServerTest {
protected:
    void startOver(Transport transport, std::shared_ptr<netlib::Settings> settings = testSettings())
    {
        mTls = transport == Transport::Tls;
        if (mTls) {
            std::string error;
            ASSERT_TRUE(rpc::testkit::makeTestCertificate(mFolder.path(), "localhost", error)) << error;
            auto ssl = std::make_shared<netlib::SSLSettings>();
            ssl->setPort(0);
            ssl->setCertificate("file://" + (mFolder.path() / "server.crt").string());
            ssl->setPrivateKey("file://" + (mFolder.path() / "server.key").string());
            settings->setSSLSettings(ssl);
        }
        start(std::move(settings));
        mTarget = mTls ? mServer.server().httpsPort() : mPort;
        ASSERT_NE(mTarget, 0);
    }
    std::unique_ptr<TestHttpClient> connect()
    {
        auto client = std::make_unique<TestHttpClient>(mTarget, "127.0.0.1", mTls);
        EXPECT_TRUE(client->connected()) << client->error();
        return client;
    }
    HttpReply exchange(const std::string& request) { return TestHttpClient::exchange(mTarget, request, "127.0.0.1", mTls); }

    rpc::testkit::TempFolder mFolder{"gateway-transport"};
    bool mTls = false;
    std::uint16_t mTarget = 0;
};

class GatewayTransportTest : public GatewayTransportFixture, public ::testing::WithParamInterface<Transport> {};

TEST_P(GatewayTransportTest, postBodyArrivingInPiecesIsDispatchedWhole)
{
    startOver(GetParam());
    auto client = connect();
    const std::string body(3000, 'x');
    ASSERT_TRUE(client->send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n"));
    ASSERT_TRUE(client->send(body.substr(0, 1000)));
    ASSERT_TRUE(client->send(body.substr(1000, 1)));
    ASSERT_TRUE(client->send(body.substr(1001)));
    const HttpReply reply = client->readReply(std::chrono::seconds(10));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body);
}

TEST_P(GatewayTransportTest, headArrivingInPiecesIsAnswered)
{
    auto settings = testSettings();
    settings->setSessionTick(std::chrono::milliseconds(300)); // a head time-out far beyond the pause
    startOver(GetParam(), settings);
    auto client = connect();
    ASSERT_TRUE(client->send("GET /api/json HTTP/1.1\r\nHo"));
    // Half a head is neither answered nor closed: the server waits for the rest.
    bool timedOut = false;
    const HttpReply early = client->readReply(std::chrono::milliseconds(100), &timedOut);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(early.status, 0);
    ASSERT_TRUE(client->send("st: x\r\n\r\n"));
    const HttpReply reply = client->readReply(std::chrono::seconds(10));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"a":1})");
}

TEST_P(GatewayTransportTest, headNeverCompletedIsClosedAfterTimeOut)
{
    startOver(GetParam()); // 20 ms ticks: the head must be complete within 200 ms
    auto client = connect();
    ASSERT_TRUE(client->send("GET /api/json HTTP/1.1\r\nHost: x\r\n"));
    bool timedOut = false;
    const HttpReply reply = client->readReply(std::chrono::seconds(5), &timedOut);
    EXPECT_FALSE(timedOut) << "a client that never ends its head holds the connection";
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(exchange("GET /api/json HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST_P(GatewayTransportTest, unansweredSessionGets504)
{
    startOver(GetParam());
    const HttpReply reply = exchange("GET /api/silent HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status, 504);
    EXPECT_EQ(reply.body, "Gateway TimeOut");
}

TEST_P(GatewayTransportTest, bodySlowerThanTimeOutGets504)
{
    startOver(GetParam());
    auto client = connect();
    ASSERT_TRUE(client->send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
    const HttpReply reply = client->readReply(std::chrono::seconds(10));
    EXPECT_EQ(reply.status, 504);
}

INSTANTIATE_TEST_SUITE_P(Transports, GatewayTransportTest, ::testing::Values(Transport::Plain, Transport::Tls),
                         [](const auto& info) { return info.param == Transport::Plain ? "plain" : "tls"; });

struct MalformedCase {
    const char* name;
    std::string request;
    bool leaveMidway; ///< half-close after sending
    int expectedStatus; ///< 0: the server closes without a reply
};

std::ostream& operator<<(std::ostream& os, const MalformedCase& c) { return os << c.name; }

class GatewayMalformedRequestTest : public GatewayTransportFixture,
                                    public ::testing::WithParamInterface<std::tuple<Transport, MalformedCase>> {};

TEST_P(GatewayMalformedRequestTest, getsClearAnswerOrCloseAndServerStaysUp)
{
    auto settings = testSettings();
    settings->setSessionTick(std::chrono::milliseconds(200)); // keep 504 out of the way
    settings->setBodyLimit(64 * 1024);
    startOver(std::get<0>(GetParam()), settings);
    const MalformedCase& c = std::get<1>(GetParam());
    {
        auto client = connect();
        ASSERT_TRUE(client->connected());
        (void)client->send(c.request);
        if (c.leaveMidway)
            client->shutdownSend();
        bool timedOut = false;
        const HttpReply reply = client->readReply(std::chrono::seconds(5), &timedOut);
        EXPECT_FALSE(timedOut) << "the server neither answered nor closed";
        EXPECT_EQ(reply.status, c.expectedStatus);
    }
    EXPECT_EQ(exchange("GET /api/json HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

const std::string kHugeHeader = "X-Big: " + std::string(20000, 'a') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, GatewayMalformedRequestTest,
    ::testing::Combine(::testing::Values(Transport::Plain, Transport::Tls), ::testing::Values(
        MalformedCase{"lettersInLength", "POST /api/echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, 400},
        MalformedCase{"negativeLength", "POST /api/echo HTTP/1.1\r\nContent-Length: -5\r\n\r\n", false, 400},
        MalformedCase{"hugeLength", "POST /api/echo HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
                      false, 400},
        MalformedCase{"twoLengths", "POST /api/echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                      false, 400},
        MalformedCase{"bodyOverLimit", "POST /api/echo HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", false, 413},
        MalformedCase{"chunkedOverLimit",
                      "POST /api/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n12000\r\n" +
                          std::string(0x12000, 'z') + "\r\n0\r\n\r\n",
                      false, 413},
        MalformedCase{"hugeHeader", "GET /api/json HTTP/1.1\r\n" + kHugeHeader + "\r\n", false, 431},
        MalformedCase{"garbageRequestLine", "HELLO\r\n\r\n", false, 400},
        MalformedCase{"leavesMidBody", "POST /api/echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly ten..", true, 0},
        MalformedCase{"leavesMidHeader", "GET /api/json HTTP/1.1\r\nHost: x", true, 0},
        MalformedCase{"leavesAtOnce", "", true, 0})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Transport::Plain ? "plain_" : "tls_") +
               std::get<1>(info.param).name;
    });

TEST_F(GatewayHttpServerTest, plainReplyCarriesHeadersInOrder)
{
    start();
    const HttpReply reply = get("/api/echo?a=1&b=&c&d=1=2", "127.0.0.2");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "a=1;b=;c=0");
    const std::vector<std::string> expected{"Access-Control-Allow-Origin", "Connection", "X-RateLimit-Limit",
                                            "X-RateLimit-Remaining", "X-RateLimit-Reset", "Content-Length"};
    EXPECT_EQ(reply.headerNames(), expected);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
}

TEST_F(GatewayHttpServerTest, firstHandlerForAMethodStays)
{
    start();
    EXPECT_EQ(get("/api/echo").body, "a=;b=;c=0");
}

TEST_F(GatewayHttpServerTest, handlerHeadersReplyHasNoCorsHeader)
{
    start();
    const HttpReply reply = get("/api/json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"a":1})");
    EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
    EXPECT_EQ(reply.headerNames(), (std::vector<std::string>{"Content-Length", "Connection"}));
}

TEST_F(GatewayHttpServerTest, unknownPathAndMethodAreRefused)
{
    start();
    const HttpReply unknown = get("/api/nothing");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, "Request Not Support");
    EXPECT_EQ(unknown.header("Access-Control-Allow-Origin"), "*");

    const HttpReply method =
        TestHttpClient::exchange(mPort, "DELETE /api/echo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(method.status, 400);
    EXPECT_EQ(method.body, "Request Not Support");
    EXPECT_FALSE(method.hasHeader("Access-Control-Allow-Origin"));

    const HttpReply postWithQuery = TestHttpClient::exchange(
        mPort, "POST /api/echo?a=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(postWithQuery.status, 200) << "a query does not hide a POST's route";
    EXPECT_EQ(postWithQuery.body, "hi");
}

TEST_F(GatewayHttpServerTest, lowerCaseMethodIsUpperCased)
{
    start();
    const HttpReply reply =
        TestHttpClient::exchange(mPort, "post /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "ok");
}

TEST_F(GatewayHttpServerTest, bytesAfterTheRequestDoNotCutTheReply)
{
    start();
    // A second, pipelined request is never read; closing must not reset the first reply away.
    const HttpReply reply = TestHttpClient::exchange(
        mPort, "GET /api/json HTTP/1.1\r\nHost: x\r\n\r\nGET /api/json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"a":1})");
}

TEST_F(GatewayHttpServerTest, replyLargerThanTheSocketBufferIsWrittenWhole)
{
    auto settings = testSettings();
    settings->setBodyLimit(32 * 1024 * 1024);
    settings->setSessionTick(std::chrono::milliseconds(500)); // keep 504 out of the way
    start(settings);
    // More than the kernel buffers of both ends hold, so the write has to wait for the client.
    const std::string body(16 * 1024 * 1024, 'y');
    const HttpReply reply = TestHttpClient::exchange(
        mPort, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), body.size());
    EXPECT_EQ(reply.body, body);
}

TEST_F(GatewayHttpServerTest, burstOfConnectionsIsAllAnswered)
{
    start();
    // Many connections queued at once: none may be left waiting in the
    // listener's queue while the accept loops rest.
    std::vector<std::unique_ptr<TestHttpClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<TestHttpClient>(mPort));
        ASSERT_TRUE(clients.back()->connected());
    }
    for (auto& client : clients)
        ASSERT_TRUE(client->send("GET /api/json HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (auto& client : clients) {
        bool timedOut = false;
        const HttpReply reply = client->readReply(std::chrono::seconds(10), &timedOut);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(reply.status, 200);
    }
}

TEST_F(GatewayHttpServerTest, postWithoutLengthHasEmptyBody)
{
    start();
    const HttpReply reply = TestHttpClient::exchange(mPort, "POST /api/echo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
}

TEST_F(GatewayHttpServerTest, secondCloseSendsNothing)
{
    start();
    const HttpReply reply = get("/api/twice");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "first");
}

TEST_F(GatewayHttpServerTest, headersWithLineBreaksAreDropped)
{
    start();
    const HttpReply reply = get("/api/inject");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headerNames(), (std::vector<std::string>{"X-Fine", "Connection", "Content-Length"}));
    EXPECT_EQ(reply.body, "x");
}

TEST_F(GatewayHttpServerTest, throwingHandlerAnswers500)
{
    start();
    const HttpReply reply = get("/api/throw");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"err_code":"1050001","msg":"Internal server error"})");
    EXPECT_EQ(reply.header("Content-Length"), "52");
}

TEST_F(GatewayHttpServerTest, rateLimitCountsThenCompares)
{
    start();
    for (int i = 1; i <= 5; ++i) {
        const HttpReply reply = get("/api/json", "127.0.0.2");
        ASSERT_EQ(reply.status, 200) << "request " << i;
        EXPECT_EQ(reply.header("X-RateLimit-Limit"), "5");
        EXPECT_EQ(reply.header("X-RateLimit-Remaining"), std::to_string(5 - i));
    }
    const HttpReply refused = get("/api/json", "127.0.0.2");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "The request exceeded the limit at this time per unit of time ");
    const std::vector<std::string> expected{"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset",
                                            "Connection", "Content-Length"};
    EXPECT_EQ(refused.headerNames(), expected);
    EXPECT_EQ(refused.header("X-RateLimit-Remaining"), "0");
    EXPECT_EQ(refused.header("Content-Length"), "61");

    // Another address has its own window; loopback is never counted.
    EXPECT_EQ(get("/api/json", "127.0.0.3").status, 200);
    for (int i = 0; i < 8; ++i) {
        const HttpReply local = get("/api/json", "127.0.0.1");
        ASSERT_EQ(local.status, 200);
        EXPECT_FALSE(local.hasHeader("X-RateLimit-Limit"));
    }
}

TEST_F(GatewayHttpServerTest, sessionTimeOutRunsOnTheServersClock)
{
    auto settings = testSettings();
    settings->setSessionTick(std::chrono::hours(1)); // real time never reaches a tick
    settings->setClock(mClock);
    start(settings);
    TestHttpClient client(mPort);
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.send("GET /api/silent HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::waitFor([&] { return mRoutes.heldCount() == 1; }));
    mClock.advance(std::chrono::hours(10));
    bool timedOut = false;
    const HttpReply reply = client.readReply(std::chrono::seconds(30), &timedOut);
    EXPECT_FALSE(timedOut) << "ten ticks of the server's clock end the session";
    EXPECT_EQ(reply.status, 504);
}

TEST_F(GatewayHttpServerTest, handlerStillWorkingIsAnsweredWithItsResultNot504)
{
    auto settings = testSettings();
    settings->setSessionTick(std::chrono::hours(1)); // real time never reaches a tick
    settings->setClock(mClock);
    start(settings);
    struct Release { // a failed assertion must not leave the handler blocking the server's stop
        test::TestRoutes& routes;
        ~Release() { routes.releaseBusy(); }
    } release{mRoutes};
    TestHttpClient busy(mPort);
    ASSERT_TRUE(busy.connected()) << busy.error();
    ASSERT_TRUE(busy.send("GET /api/busy HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::waitFor([&] { return mRoutes.busyEntered() == 1; }));
    // A later session left unanswered: its 504 shows the ticks that would have
    // ended the busy one (registered earlier) have run.
    TestHttpClient silent(mPort);
    ASSERT_TRUE(silent.connected()) << silent.error();
    ASSERT_TRUE(silent.send("GET /api/silent HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::waitFor([&] { return mRoutes.heldCount() == 1; }));
    mClock.advance(std::chrono::hours(10));
    bool timedOut = false;
    EXPECT_EQ(silent.readReply(std::chrono::seconds(30), &timedOut).status, 504);
    ASSERT_FALSE(timedOut);
    mRoutes.releaseBusy();
    const HttpReply reply = busy.readReply(std::chrono::seconds(30), &timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(reply.status, 200) << "the handler's own answer, not the time-out's";
    EXPECT_EQ(reply.body, "done");
}

TEST_F(GatewayHttpServerTest, rateWindowRunsOnTheServersClock)
{
    auto settings = testSettings();
    settings->setRateLimit(1);
    settings->setRateWindow(std::chrono::hours(1));
    settings->setClock(mClock);
    start(settings);
    HttpReply reply = get("/api/json", "127.0.0.2");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("X-RateLimit-Reset"), "3600");
    mClock.advance(std::chrono::minutes(30));
    reply = get("/api/json", "127.0.0.2");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.header("X-RateLimit-Reset"), "1800") << "the window is timed by the server's clock";
    mClock.advance(std::chrono::minutes(31));
    EXPECT_TRUE(test::waitFor([&] { return get("/api/json", "127.0.0.2").status == 200; }))
        << "a new window once the server's clock has passed the old one";
}

class GatewayHttpsServerTest : public GatewayHttpServerTest {
protected:
    void SetUp() override
    {
        mFolder = std::make_unique<rpc::testkit::TempFolder>("gwtls");
        mDir = mFolder->path();
        std::string error;
        ASSERT_TRUE(rpc::testkit::makeTestCertificate(mDir, "localhost", error)) << error;
    }

    std::shared_ptr<netlib::Settings> tlsSettings(const std::string& certificate)
    {
        auto ssl = std::make_shared<netlib::SSLSettings>();
        ssl->setPort(0);
        ssl->setCertificate("file://" + certificate);
        ssl->setPrivateKey("file://" + (mDir / "server.key").string());
        auto settings = testSettings();
        settings->setSSLSettings(ssl);
        return settings;
    }

    std::unique_ptr<rpc::testkit::TempFolder> mFolder;
    std::filesystem::path mDir;
};

TEST_F(GatewayHttpsServerTest, servesOverTls12OrLaterWithoutCompression)
{
    start(tlsSettings((mDir / "server.crt").string()));
    const std::uint16_t port = mServer.server().httpsPort();
    ASSERT_NE(port, 0);
    TestHttpClient client(port, "127.0.0.1", true);
    ASSERT_TRUE(client.connected()) << client.error();
    EXPECT_TRUE(client.tlsVersion() == "TLSv1.2" || client.tlsVersion() == "TLSv1.3") << client.tlsVersion();
    EXPECT_FALSE(client.tlsCompressionUsed());
    ASSERT_TRUE(client.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
    const HttpReply reply = client.readReply(std::chrono::seconds(10));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
    // The plain listener serves beside it.
    EXPECT_EQ(get("/api/json").status, 200);
}

TEST_F(GatewayHttpsServerTest, refusesTlsBelow12)
{
    start(tlsSettings((mDir / "server.crt").string()));
    TestHttpClient client(mServer.server().httpsPort(), "127.0.0.1", true, TLS1_1_VERSION);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(get("/api/json").status, 200);
}

TEST_F(GatewayHttpsServerTest, missingCertificateKeepsPlainListener)
{
    mRoutes.registerRoutes(mServer);
    EXPECT_EQ(mServer.start(tlsSettings((mDir / "absent.pem").string())), netlib::ServerResult::TlsFailed);
    mPort = mServer.server().httpPort();
    EXPECT_EQ(mServer.server().httpsPort(), 0);
    EXPECT_EQ(get("/api/json").status, 200);
}

TEST(GatewayNetLibRequestBuilder, splitsTheTargetOfEveryMethod)
{
    netlib::RequestHead head{"1.2.3.4:5", "get", "/api/x?a=1&b=&c&d=1=2?z=9", {{"Content-Length", "0"}}};
    auto request = netlib::detail::NetLibAsyncServerImpl::buildRequest(head, "");
    EXPECT_EQ(request->getPath(), "/api/x");
    EXPECT_EQ(request->getMethod(), "GET");
    EXPECT_EQ(request->getParameter("A"), "1");
    EXPECT_TRUE(request->hasParameter("b"));
    EXPECT_FALSE(request->hasParameter("c"));
    EXPECT_FALSE(request->hasParameter("d"));

    head.method = "post";
    const auto post = netlib::detail::NetLibAsyncServerImpl::buildRequest(head, R"({"id":"body"})");
    EXPECT_EQ(post->getPath(), "/api/x");
    EXPECT_EQ(post->getMethod(), "POST");
    EXPECT_EQ(post->getParameter("a"), "1");
    EXPECT_FALSE(post->hasParameter("z")) << "the query ends at a second '?'";
    EXPECT_EQ(post->getBody(), R"({"id":"body"})") << "the body stays the body";

    head.target = "/api/x";
    const auto plain = netlib::detail::NetLibAsyncServerImpl::buildRequest(head, "");
    EXPECT_EQ(plain->getPath(), "/api/x");
    EXPECT_FALSE(plain->hasParameter("a"));
}

} // namespace
} // namespace Vantrel
