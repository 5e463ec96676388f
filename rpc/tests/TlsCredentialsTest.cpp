#include "rpc/testing/LoopbackServers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace Vantrel::rpc;
using namespace Vantrel::rpc::tests;
using Vantrel::CommonServer::PingRep;
using Vantrel::CommonServer::PingReq;
using Vantrel::mediaserver::MediaServerRPC;

grpc::Status ping(const std::shared_ptr<grpc::Channel>& channel, PingRep& reply, int apiVersion = 80)
{
    auto stub = MediaServerRPC::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    PingReq request;
    request.set_api_version(apiVersion);
    return stub->Ping(&context, request, &reply);
}

class RpcTlsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mIdentity.ok);
        mRunning = startServer(mService, mIdentity.folder.path());
        ASSERT_NE(mRunning.server, nullptr);
    }
    void TearDown() override
    {
        if (mRunning.server)
            mRunning.server->Shutdown();
    }
    std::filesystem::path trusted() const { return mIdentity.folder.path() / kServerCertificateFile; }

    TestIdentity mIdentity;
    PingService mService;
    RunningServer mRunning;
};

TEST_F(RpcTlsLoopback, pingRoundTripChecksTheConfiguredHostName)
{
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(TlsCredentials::clientChannel(mRunning.target(), trusted(), kTestHost, channel), RpcCode::Ok);
    PingRep reply;
    const auto status = ping(channel, reply);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_EQ(reply.life_id(), 42);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(PeerAddress::fromGrpcPeer(mService.lastPeer()), PeerAddress::parse("127.0.0.1"))
        << mService.lastPeer();
}

TEST_F(RpcTlsLoopback, wrongApiVersionIsARefusalNotAFailedCall)
{
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(TlsCredentials::clientChannel(mRunning.target(), trusted(), kTestHost, channel), RpcCode::Ok);
    PingRep reply;
    ASSERT_TRUE(ping(channel, reply, 79).ok());
    EXPECT_EQ(reply.retcode(), 1043005);
    EXPECT_FALSE(reply.isstarted());
}

TEST_F(RpcTlsLoopback, wrongHostNameFailsTheHandshake)
{
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(TlsCredentials::clientChannel(mRunning.target(), trusted(), "other.vantrel.test", channel),
              RpcCode::Ok);
    PingRep reply;
    const auto status = ping(channel, reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    EXPECT_TRUE(mService.lastPeer().empty());
}

TEST_F(RpcTlsLoopback, untrustedCertificateFailsTheHandshake)
{
    TestIdentity stranger; // same host name, another key: not the certificate we trust
    ASSERT_TRUE(stranger.ok);
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(TlsCredentials::clientChannel(mRunning.target(), stranger.folder.path() / kServerCertificateFile,
                                            kTestHost, channel),
              RpcCode::Ok);
    PingRep reply;
    EXPECT_EQ(ping(channel, reply).error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_TRUE(mService.lastPeer().empty());
}

TEST_F(RpcTlsLoopback, plainTextClientIsNotServed)
{
    auto channel = grpc::CreateChannel(mRunning.target(), grpc::InsecureChannelCredentials());
    PingRep reply;
    EXPECT_FALSE(ping(channel, reply).ok());
    EXPECT_TRUE(mService.lastPeer().empty());
}

// The peer text gRPC gives for each way of reaching a server on this host,
// parsed and checked by the same code the servers use.
struct ListenCase {
    const char* name;
    const char* listen;
    const char* dial;   ///< printf pattern with the port
    const char* peer;   ///< the address the caller check must see
};

std::ostream& operator<<(std::ostream& os, const ListenCase& c) { return os << c.name; }

const ListenCase kListens[] = {
    {"ipv4Loopback", "127.0.0.1:0", "127.0.0.1:%d", "127.0.0.1"},
    {"ipv6Loopback", "[::1]:0", "[::1]:%d", "::1"},
    {"mappedIpv4Loopback", "[::ffff:127.0.0.1]:0", "[::ffff:127.0.0.1]:%d", "127.0.0.1"},
};

class PeerOfRealCall : public ::testing::TestWithParam<ListenCase> {};

TEST_P(PeerOfRealCall, parsesToTheCallersAddressAndIsAllowed)
{
    const auto& c = GetParam();
    const bool needsIpv6 = std::string(c.listen).find('[') != std::string::npos
                           || std::string(c.dial).find('[') != std::string::npos;
    TestIdentity identity;
    ASSERT_TRUE(identity.ok);
    PingService service;
    grpc::ServerBuilder builder;
    int port = 0;
    ASSERT_EQ(TlsCredentials::addListeningPort(builder, c.listen, identity.folder.path(), &port), RpcCode::Ok);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server;
    if (TlsCredentials::start(builder, port, server) != RpcCode::Ok) {
        ASSERT_TRUE(needsIpv6) << "cannot listen on " << c.listen;
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    char target[64];
    std::snprintf(target, sizeof target, c.dial, port);
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(TlsCredentials::clientChannel(target, identity.folder.path() / kServerCertificateFile, kTestHost,
                                            channel),
              RpcCode::Ok);
    PingRep reply;
    const auto status = ping(channel, reply);
    server->Shutdown();
    ASSERT_TRUE(status.ok()) << status.error_message();
    RecordProperty("peer", service.lastPeer());
    const auto peer = PeerAddress::fromGrpcPeer(service.lastPeer());
    ASSERT_TRUE(peer.has_value()) << service.lastPeer();
    EXPECT_EQ(peer->toString(), c.peer) << service.lastPeer();
    EXPECT_TRUE(reply.isstarted()) << "the caller check refused " << service.lastPeer();
}

INSTANTIATE_TEST_SUITE_P(RpcListeners, PeerOfRealCall, ::testing::ValuesIn(kListens),
                         [](const auto& info) { return std::string(info.param.name); });

// Start errors of a server whose identity files are wrong.
struct IdentityCase {
    const char* name;
    bool certificate;   ///< write server.crt
    const char* key;    ///< "own", "other", "garbage" or nullptr (missing)
    RpcCode expected;
};

std::ostream& operator<<(std::ostream& os, const IdentityCase& c) { return os << c.name; }

const IdentityCase kIdentities[] = {
    {"complete", true, "own", RpcCode::Ok},
    {"missingCertificate", false, "own", RpcCode::CertificateUnreadable},
    {"missingKey", true, nullptr, RpcCode::KeyUnreadable},
    {"garbageKey", true, "garbage", RpcCode::KeyUnreadable},
    {"keyOfAnotherCertificate", true, "other", RpcCode::KeyMismatch},
};

class ServerIdentity : public ::testing::TestWithParam<IdentityCase> {
protected:
    static void SetUpTestSuite()
    {
        sOwn = std::make_unique<TestIdentity>();
        sOther = std::make_unique<TestIdentity>();
    }
    static void TearDownTestSuite()
    {
        sOwn.reset();
        sOther.reset();
    }
    static inline std::unique_ptr<TestIdentity> sOwn;
    static inline std::unique_ptr<TestIdentity> sOther;
};

TEST_P(ServerIdentity, isCheckedBeforeTheServerStarts)
{
    const auto& c = GetParam();
    ASSERT_TRUE(sOwn->ok && sOther->ok);
    const TestIdentity& own = *sOwn;
    const TestIdentity& other = *sOther;
    testkit::TempFolder folder("rpc-identity");
    if (c.certificate)
        std::filesystem::copy_file(own.folder.path() / kServerCertificateFile, folder.path() / kServerCertificateFile);
    if (c.key != nullptr) {
        const std::string key = c.key;
        if (key == "garbage")
            std::ofstream(folder.path() / kServerKeyFile) << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
        else
            std::filesystem::copy_file((key == "own" ? own : other).folder.path() / kServerKeyFile,
                                       folder.path() / kServerKeyFile);
    }
    grpc::ServerBuilder builder;
    int port = 0;
    EXPECT_EQ(TlsCredentials::addListeningPort(builder, "127.0.0.1:0", folder.path(), &port), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RpcFiles, ServerIdentity, ::testing::ValuesIn(kIdentities),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcTlsClient, refusesAMissingTrustFileAndAnEmptyHostName)
{
    testkit::TempFolder folder("rpc-client");
    std::shared_ptr<grpc::Channel> channel;
    EXPECT_EQ(TlsCredentials::clientChannel("127.0.0.1:1", folder.path() / "server.crt", kTestHost, channel),
              RpcCode::TrustUnreadable);
    std::ofstream(folder.path() / "server.crt") << "not a certificate";
    EXPECT_EQ(TlsCredentials::clientChannel("127.0.0.1:1", folder.path() / "server.crt", kTestHost, channel),
              RpcCode::TrustUnreadable);
    EXPECT_EQ(TlsCredentials::clientChannel("127.0.0.1:1", folder.path() / "server.crt", "", channel),
              RpcCode::InvalidArgument);
    EXPECT_EQ(channel, nullptr);
}

TEST(RpcTlsServer, portInUseIsAStartError)
{
    TestIdentity identity;
    ASSERT_TRUE(identity.ok);
    PingService first;
    auto running = startServer(first, identity.folder.path());
    ASSERT_NE(running.server, nullptr);

    PingService second;
    grpc::ServerBuilder builder;
    int port = 0;
    ASSERT_EQ(TlsCredentials::addListeningPort(builder, running.target(), identity.folder.path(), &port),
              RpcCode::Ok);
    builder.RegisterService(&second);
    std::unique_ptr<grpc::Server> server;
    EXPECT_EQ(TlsCredentials::start(builder, port, server), RpcCode::ListenFailed);
    EXPECT_EQ(server, nullptr);
    running.server->Shutdown();
}

} // namespace
