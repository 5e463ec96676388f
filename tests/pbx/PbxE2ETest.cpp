// The PBX program end to end: VantPBX started from its own folder against the test run's
// PostgreSQL and Redis; OPTIONS on every transport kind from real clients (SIPp, a TLS
// client, WebSocket clients), the stored transport states, and service control through
// the gateway's own RPC client over TLS.

#include "tests/pbx/PbxProcess.hpp"

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ShellCommand.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/LoopbackServers.hpp"
#include "VtTestPaths.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <tuple>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRedisDb = 6;
constexpr const char* kTlsDomain = "pbx.vantrel.test";

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

using Vantrel::test::readFile;

using Vantrel::test::runCommand;

bool tcpAccepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string optionsClient() { return std::string("/usr/bin/python3 ") + VT_SOURCE_DIR + "/tests/pbx/data/sip_options.py"; }

/// Everything one run needs: a private database and Redis index, the PBX's folder with
/// its files, the stored transports and the PBX itself.
struct World {
    explicit World(vt::testing::PgServer pg) : db(pg, "pbx_e2e"), folder("pbx-e2e")
    {
        redis = *vt::test::redisEndpoint(kRedisDb);
        bin = folder.path() / "bin";
        std::filesystem::create_directories(bin);
        for (auto* port : {&udpPort, &tcpPort, &tlsPort, &wsPort, &wssPort, &rpcPort, &laterPort})
            *port = test::freeTcpAndUdpPort();
        writeFile(bin / "system.ini", systemIni());
        std::filesystem::copy_file(identity.folder.path() / "server.crt", bin / "server.crt");
        std::filesystem::copy_file(identity.folder.path() / "server.key", bin / "server.key");
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        writeFile(bin / "password.key", key);
        pbx = std::make_unique<PbxProcess>(bin);

        settings.database = db.name();
        settings.hostAddress = pg.host;
        settings.port = pg.port;
        settings.user = pg.user;
        settings.password = pg.password;
        settings.maxConnections = 2;
        settings.initialConnections = 1;
    }

    std::string systemIni() const
    {
        std::ostringstream ini;
        ini << "; the PBX of the end-to-end test\n[PBX]\nDbHost=" << db.server().host
            << "\nDbPort=" << db.server().port << "\nDbPass=" << db.server().password << "\nDbName=" << db.name()
            << "\nRedisPort=" << redis.port << "\nRedisDb=" << kRedisDb << "\n";
        if (!redis.password.empty())
            ini << "RedisPassword=" << redis.password << "\n";
        ini << "RpcPort=" << rpcPort << "\n";
        return ini.str();
    }

    TransportInfo transport(const std::string& protocol, std::uint16_t port) const
    {
        TransportInfo t;
        t.protocol = protocol;
        t.port = port;
        if (protocol == "TLS" || protocol == "WSS") {
            t.tls_domain = kTlsDomain;
            t.certificate = readFile(bin / "server.crt");
            t.private_key = readFile(bin / "server.key");
        }
        return t;
    }

    vt::testing::PgTestDatabase db;
    rpc::tests::TestIdentity identity;
    rpc::testkit::TempFolder folder;
    std::filesystem::path bin;
    std::uint16_t udpPort = 0, tcpPort = 0, tlsPort = 0, wsPort = 0, wssPort = 0, rpcPort = 0, laterPort = 0;
    std::unique_ptr<PbxProcess> pbx;
    DBSettings settings;
    rediscpp::Endpoint redis;
    DAO dao;
    TenantInfo adminBefore;
};

World* sWorld = nullptr;

class PbxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The test command starts both servers; without them this test fails, never skips.
        const auto pg = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(pg.has_value()) << "VT_PG_PORT is not set: run through scripts/test.sh";
        ASSERT_TRUE(vt::test::redisEndpoint().has_value()) << "VT_REDIS_PORT is not set";
        sWorld = new World(*pg);
        {
            rediscpp::Connection connection(sWorld->redis);
            ASSERT_TRUE(connection.execute(rediscpp::Command("FLUSHDB")).isOk());
        }
        ASSERT_EQ(sWorld->dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
        auto& dao = sWorld->dao;
        ASSERT_EQ(dao.updatePbxIp("127.0.0.1", false), DaoResult::Ok);
        ASSERT_EQ(dao.updatePbxIp("::1", true), DaoResult::Ok);
        for (const auto& [protocol, port] : {std::pair<std::string, std::uint16_t>{"UDP", sWorld->udpPort},
                                             {"TCP", sWorld->tcpPort}, {"TLS", sWorld->tlsPort},
                                             {"WS", sWorld->wsPort}, {"WSS", sWorld->wssPort}})
            ASSERT_EQ(dao.createTransport(sWorld->transport(protocol, port)), DaoResult::Ok) << protocol;
        // Rows the PBX must refuse one by one while the others open.
        auto unknown = sWorld->transport("SCTP", test::freeTcpAndUdpPort());
        ASSERT_EQ(dao.createTransport(unknown), DaoResult::Ok);
        auto badDomain = sWorld->transport("TLS", test::freeTcpAndUdpPort());
        badDomain.tls_domain = "../../etc/evil";
        ASSERT_EQ(dao.createTransport(badDomain), DaoResult::Ok);
        auto badPem = sWorld->transport("TLS", test::freeTcpAndUdpPort());
        badPem.private_key = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
        badPem.tls_domain = "bad.vantrel.test";
        ASSERT_EQ(dao.createTransport(badPem), DaoResult::Ok);
        ASSERT_EQ(dao.getTenant("admin", sWorld->adminBefore), DaoResult::Ok);

        ASSERT_TRUE(sWorld->pbx->start());
        ASSERT_TRUE(sWorld->pbx->waitRunning(60s)) << sWorld->pbx->consoleOutput();
    }
    void TearDown() override
    {
        if (sWorld != nullptr)
            (void)sWorld->pbx->stop();
        delete sWorld;
        sWorld = nullptr;
    }
};

const auto* const sEnvironment = ::testing::AddGlobalTestEnvironment(new PbxEnvironment);

bool storedStatus(const std::string& protocol, std::uint16_t port)
{
    TransportInfo row;
    return sWorld->dao.getTransportInfo(protocol, port, row) == DaoResult::Ok && row.status;
}

std::unique_ptr<PBXServerRPCClient> gatewayClient()
{
    RpcClientSettings settings;
    settings.trustedCertificate = sWorld->bin / "server.crt";
    settings.serverName = rpc::tests::kTestHost;
    settings.asyncDeadline = 30s;
    settings.pingTimeout = 30s;
    return std::make_unique<PBXServerRPCClient>("127.0.0.1:" + std::to_string(sWorld->rpcPort), settings);
}

std::unique_ptr<pbxserver::PBXServerRPC::Stub> rawStub()
{
    std::shared_ptr<grpc::Channel> channel;
    EXPECT_EQ(rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(sWorld->rpcPort),
                                                 (sWorld->bin / "server.crt").string(), rpc::tests::kTestHost, channel),
              rpc::RpcCode::Ok);
    return pbxserver::PBXServerRPC::NewStub(channel);
}

/// The gateway's keep-alive Ping: kCallOk only from a started PBX (the reply is filled
/// either way when the call went through).
CommonServer::PingRep ping(PBXServerRPCClient& client, int expectedCall = kCallOk)
{
    CommonServer::PingReq request;
    CommonServer::PingRep reply;
    EXPECT_EQ(client.Ping(request, reply, 30000), expectedCall);
    return reply;
}

std::string options(const std::string& kind, const std::string& host, std::uint16_t port, int* code = nullptr)
{
    std::string out;
    const int rc = runCommand(optionsClient() + " " + kind + " " + host + " " + std::to_string(port), &out);
    if (code != nullptr)
        *code = rc;
    return out;
}

// ---------------------------------------------------------------------------------------

struct OptionsCase {
    std::string kind;  // udp, tcp, tls, ws, wss
    std::string host;
    bool sipp = false;
};
std::ostream& operator<<(std::ostream& os, const OptionsCase& c)
{
    return os << c.kind << " on " << c.host << (c.sipp ? " (SIPp)" : "");
}

std::uint16_t portOf(const std::string& kind)
{
    if (kind == "udp")
        return sWorld->udpPort;
    if (kind == "tcp")
        return sWorld->tcpPort;
    if (kind == "tls")
        return sWorld->tlsPort;
    return kind == "ws" ? sWorld->wsPort : sWorld->wssPort;
}

class PbxOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(PbxOptions, answeredWithThePbxCapabilities)
{
    const auto& c = GetParam();
    const std::uint16_t port = portOf(c.kind);
    if (c.sipp) {
        const std::string log = (sWorld->folder.path() / ("sipp-" + c.kind + ".log")).string();
        const std::string command = "/usr/bin/sipp " + c.host + ":" + std::to_string(port) + " -sf " + VT_SOURCE_DIR +
                                    "/tests/pbx/data/options_headers.xml -t " + (c.kind == "udp" ? "u1" : "t1") +
                                    " -i " + c.host + " -m 3 -r 10 -timeout 30s -timeout_error -max_retrans 4" +
                                    " -nostdin -trace_err -error_file " + log;
        std::string output;
        EXPECT_EQ(runCommand(command, &output), 0) << command << "\n" << readFile(log).substr(0, 4000);
        return;
    }
    int code = -1;
    const std::string answer = options(c.kind, c.host, port, &code);
    ASSERT_EQ(code, 0) << answer;
    EXPECT_NE(answer.find("Server: Vantrel PBX 8.1\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Allow: REGISTER, INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE, UPDATE, "
                          "INFO, MESSAGE, PRACK\r\n"),
              std::string::npos)
        << answer;
    for (const char* tag : {"replaces", "norefersub", "tdialog", "100rel"})
        EXPECT_NE(answer.find(tag), std::string::npos) << tag << " missing in\n" << answer;
    // The session timer is off in the seeded settings.
    EXPECT_EQ(answer.find("timer"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, PbxOptions,
                         ::testing::Values(OptionsCase{"udp", "127.0.0.1", true}, OptionsCase{"tcp", "127.0.0.1", true},
                                           OptionsCase{"udp", "127.0.0.1"}, OptionsCase{"tcp", "127.0.0.1"},
                                           OptionsCase{"tls", "127.0.0.1"}, OptionsCase{"ws", "127.0.0.1"},
                                           OptionsCase{"wss", "127.0.0.1"}, OptionsCase{"udp", "::1"},
                                           OptionsCase{"tcp", "::1"}));

TEST(PbxRunning, garbageOnATransportLeavesThePbxServing)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sWorld->udpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string garbage = "INVITE nothing SIP/2.0\r\n\r\n\x01\x02\xff";
    ASSERT_EQ(::sendto(fd, garbage.data(), garbage.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    int code = -1;
    const std::string answer = options("udp", "127.0.0.1", sWorld->udpPort, &code);
    EXPECT_EQ(code, 0) << answer;
}

TEST(PbxRunning, storesTheStateOfEveryTransportAndTheBuiltInServer)
{
    for (const auto& [protocol, port] : {std::pair<std::string, std::uint16_t>{"UDP", sWorld->udpPort},
                                         {"TCP", sWorld->tcpPort}, {"TLS", sWorld->tlsPort}, {"WS", sWorld->wsPort},
                                         {"WSS", sWorld->wssPort}})
        EXPECT_TRUE(storedStatus(protocol, port)) << protocol;
    std::vector<TransportInfo> rows;
    ASSERT_EQ(sWorld->dao.listTransportInfos(rows), DaoResult::Ok);
    int refused = 0;
    for (const auto& row : rows) {
        if (row.protocol == "SCTP" || row.tls_domain == "../../etc/evil" || row.tls_domain == "bad.vantrel.test") {
            EXPECT_FALSE(row.status) << row.protocol << " " << row.port;
            ++refused;
        }
    }
    EXPECT_EQ(refused, 3);
    // No file name was ever built from the bad domain.
    EXPECT_FALSE(std::filesystem::exists(sWorld->folder.path() / "etc"));
    EXPECT_TRUE(std::filesystem::exists(sWorld->folder.path() / "data/certificates" /
                                        (std::string("domain_cert_") + kTlsDomain + ".pem")));
    MediaServerRecord builtIn;
    ASSERT_EQ(sWorld->dao.getMediaServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    EXPECT_EQ(builtIn.ipv4, "127.0.0.1");
    EXPECT_EQ(builtIn.ipv6, "::1");
    TenantInfo admin;
    ASSERT_EQ(sWorld->dao.getTenant("admin", admin), DaoResult::Ok);
    EXPECT_EQ(admin.password, sWorld->adminBefore.password) << "the PBX never writes the system tenant";
}

TEST(PbxRunning, consoleModeEchoesTheLogAndItsFileHasTheSameLines)
{
    // "--console" echoes every line the log writes (at the seeded level NONE: warnings and
    // errors); the refused rows' errors are among them.
    const std::string console = sWorld->pbx->consoleOutput();
    EXPECT_NE(console.find(" ERROR PBXRunner: Invalid TLS domain found in TLS setting"), std::string::npos)
        << console;
    EXPECT_NE(console.find(" ERROR PBXRunner: Unknown transport type found in SCTP"), std::string::npos) << console;
    // The same lines go to "../data/log/vantpbx.<time>.log" (written behind: waited for).
    const auto logged = [] {
        const auto folder = sWorld->folder.path() / "data/log";
        if (!std::filesystem::exists(folder))
            return false;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(file.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (file.path().filename().string().rfind("vantpbx.", 0) == 0 &&
                text.find("PBXRunner: Invalid TLS domain found in TLS setting") != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::waitFor(logged, 30s));
}

TEST(PbxControl, pingAndServiceControlThroughTheGatewayClient)
{
    auto client = gatewayClient();
    const auto first = ping(*client);
    EXPECT_EQ(first.retcode(), 0);
    EXPECT_TRUE(first.isstarted());
    EXPECT_GE(first.life_id(), 0);
    EXPECT_LT(first.life_id(), 10000);
    {
        // The gateway's client always sends its own version: the raw stub sends another.
        auto stub = rawStub();
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        CommonServer::PingReq request;
        request.set_api_version(79);
        CommonServer::PingRep reply;
        ASSERT_TRUE(stub->Ping(&context, request, &reply).ok());
        EXPECT_EQ(reply.retcode(), 1043004);
        EXPECT_FALSE(reply.isstarted());
        EXPECT_EQ(reply.life_id(), 0);
    }

    {
        CommonServer::ServerRestartReq request;
        request.set_tenantid("tenant1");
        CommonServer::ServerRep reply;
        ASSERT_EQ(client->ServerRestart(request, reply, 30000), kCallOk);
        EXPECT_EQ(reply.retcode(), 403u);
        EXPECT_EQ(reply.description(), "Permission Denied");
        EXPECT_TRUE(ping(*client).isstarted());
    }
    {
        CommonServer::ServerStopReq request;
        request.set_tenantid("Admin");
        CommonServer::ServerRep reply;
        ASSERT_EQ(client->ServerStop(request, reply, 30000), kCallOk);
        EXPECT_EQ(reply.retcode(), 0u);
    }
    const auto stopped = ping(*client, kCallFailed);
    EXPECT_EQ(stopped.retcode(), 0);
    EXPECT_FALSE(stopped.isstarted());
    EXPECT_EQ(stopped.life_id(), first.life_id());
    EXPECT_FALSE(tcpAccepts(sWorld->tcpPort)) << "ServerStop closes the transports";
    EXPECT_FALSE(storedStatus("TCP", sWorld->tcpPort));
    {
        // Everything but service control is refused at once while the PBX is down.
        auto stub = rawStub();
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 60s);
        CommonServer::CreateTenantReq request;
        request.set_tenantid("tenant9");
        CommonServer::ServerRep reply;
        const auto status = stub->CreateTenant(&context, request, &reply);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    }
    {
        CommonServer::ServerStartReq request;
        request.set_tenantid("admin");
        CommonServer::ServerRep reply;
        ASSERT_EQ(client->ServerStart(request, reply, 60000), kCallOk);
        EXPECT_EQ(reply.retcode(), 0u);
    }
    const auto restarted = ping(*client);
    EXPECT_TRUE(restarted.isstarted());
    int code = -1;
    const std::string answer = options("udp", "127.0.0.1", sWorld->udpPort, &code);
    EXPECT_EQ(code, 0) << answer;
    EXPECT_TRUE(tcpAccepts(sWorld->tcpPort));
    EXPECT_TRUE(storedStatus("TCP", sWorld->tcpPort));
    client->Shutdown();
}

TEST(PbxControl, connectSuccessOpensTransportsAddedSince)
{
    ASSERT_EQ(sWorld->dao.createTransport(sWorld->transport("TCP", sWorld->laterPort)), DaoResult::Ok);
    auto client = gatewayClient();
    auto reply = std::make_shared<CommonServer::ServerRep>();
    ASSERT_EQ(client->ConnectSuccess(std::make_shared<pbxserver::ConnectSuccessReq>(), reply, 30000, {}), kCallOk);
    EXPECT_EQ(reply->retcode(), 0u);
    EXPECT_TRUE(test::waitFor([] { return storedStatus("TCP", sWorld->laterPort); }, 30s));
    int code = -1;
    const std::string answer = options("tcp", "127.0.0.1", sWorld->laterPort, &code);
    EXPECT_EQ(code, 0) << answer;
    client->Shutdown();
}

TEST(PbxControl, transportsFromTheGatewayOpenWithTheirOwnCertificateAndCloseWithTheirFiles)
{
    const std::string domain = "pbx.t1.test";
    rpc::testkit::TempFolder identity("pbx-t1");
    std::string error;
    ASSERT_TRUE(rpc::testkit::makeTestCertificate(identity.path(), domain, error)) << error;
    const auto certificates = sWorld->folder.path() / "data" / "certificates";
    const auto certificateFile = certificates / ("domain_cert_" + domain + ".pem");
    const auto keyFile = certificates / ("domain_key_" + domain + ".pem");
    const std::uint16_t port = test::freeTcpAndUdpPort();
    auto stub = rawStub();
    const auto send = [&](auto method, const auto& request) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        CommonServer::ServerRep reply;
        const grpc::Status status = ((*stub).*method)(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    };
    using Stub = pbxserver::PBXServerRPC::Stub;

    // Refused before any file is touched.
    for (const auto& [protocol, p, host] : {std::tuple<std::string, std::uint32_t, std::string>{"TLS", port, "../x"},
                                            {"WSS", port, ""}, {"TLS", 70000u, domain}, {"SCTP", port, domain}}) {
        pbxserver::TransportsCreateReq bad;
        bad.set_protocol(protocol);
        bad.set_port(p);
        bad.set_tlsdomain(host);
        bad.set_certificate(readFile(identity.path() / "server.crt"));
        bad.set_privatekey(readFile(identity.path() / "server.key"));
        EXPECT_EQ(send(&Stub::TransportsCreate, bad).retcode(), 1040001u) << protocol << " " << p << " '" << host << "'";
    }
    EXPECT_FALSE(std::filesystem::exists(certificateFile));

    auto create = std::make_shared<pbxserver::TransportsCreateReq>();
    create->set_protocol("tls");
    create->set_port(port);
    create->set_tlsdomain(domain);
    create->set_certificate(readFile(identity.path() / "server.crt"));
    create->set_privatekey(readFile(identity.path() / "server.key"));
    create->set_verification("NONE");
    // As the gateway sends it: through its own client, not waiting for the answer.
    auto client = gatewayClient();
    client->SendTransportsCreate(create);
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(certificateFile); }, 30s));
    EXPECT_TRUE(std::filesystem::exists(keyFile));
    int code = -1;
    std::string answer;
    EXPECT_TRUE(test::waitFor([&] {
        answer = options("tls", "127.0.0.1", port, &code);
        return code == 0;
    }, 30s)) << answer;
    // The transport presents the certificate it was given, not the PBX's own.
    std::string subject;
    ASSERT_EQ(runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -servername " + domain +
                             " </dev/null 2>/dev/null | openssl x509 -noout -subject",
                         &subject),
              0);
    EXPECT_NE(subject.find(domain), std::string::npos) << subject;

    pbxserver::TransportsDestroyReq destroy;
    destroy.set_tenantid("admin");
    destroy.set_protocol("TLS");
    destroy.set_port(port);
    EXPECT_EQ(send(&Stub::TransportsDestroy, destroy).retcode(), 0u);
    EXPECT_TRUE(test::waitFor([&] {
        return !std::filesystem::exists(certificateFile) && !std::filesystem::exists(keyFile);
    }, 30s));
    EXPECT_NE(runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " </dev/null"), 0)
        << "the port is closed";
    // The PBX's own TLS transport keeps its files and serves on.
    answer = options("tls", "127.0.0.1", sWorld->tlsPort, &code);
    EXPECT_EQ(code, 0) << answer;

    destroy.set_tenantid("no-such-tenant");
    EXPECT_EQ(send(&Stub::TransportsDestroy, destroy).retcode(), 1050002u);
    client->Shutdown();
}

TEST(PbxControl, summaryCountsEveryTenantForTheSystemTenantOnly)
{
    std::string stored;
    ASSERT_EQ(runCommand("psql '" + sWorld->db.connectionString() + "' -tAc 'SELECT count(*) FROM tenant'", &stored), 0)
        << stored;
    auto stub = rawStub();
    const auto summary = [&](const std::string& tenant) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        pbxserver::SystemSummaryListReq request;
        request.set_tenantid(tenant);
        pbxserver::SystemSummaryListRep reply;
        const grpc::Status status = stub->SystemSummaryList(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    };
    for (const char* admin : {"admin", "Admin"}) {
        const auto reply = summary(admin);
        EXPECT_EQ(reply.retcode(), 0u) << admin;
        EXPECT_EQ(reply.tenants_count(), std::stoul(stored)) << admin;
        EXPECT_GE(reply.extensions_count(), 2u);
        EXPECT_TRUE(std::regex_match(reply.up_time(), std::regex("0 D [0-9]+ H [0-9]+ M [0-9]+ S"))) << reply.up_time();
        EXPECT_EQ(reply.calls_count_last_24hours(),
                  reply.succeeded_calls_count_last_24hours() + reply.failed_calls_count_last_24hours());
    }
    for (const char* unknown : {"no-such-tenant", ""}) {
        const auto reply = summary(unknown);
        EXPECT_EQ(reply.retcode(), 1050002u) << "'" << unknown << "'";
        EXPECT_EQ(reply.tenants_count(), 0u);
    }
}

// Last: it ends the PBX.
TEST(PbxStop, sigtermEndsThePbxAndMarksEveryTransportClosed)
{
    EXPECT_EQ(sWorld->pbx->stop(15s), 0) << sWorld->pbx->consoleOutput();
    for (const auto& [protocol, port] : {std::pair<std::string, std::uint16_t>{"UDP", sWorld->udpPort},
                                         {"TCP", sWorld->tcpPort}, {"TLS", sWorld->tlsPort}, {"WS", sWorld->wsPort},
                                         {"WSS", sWorld->wssPort}, {"TCP", sWorld->laterPort}})
        EXPECT_FALSE(storedStatus(protocol, port)) << protocol << " " << port;
}

// ---------------------------------------------------------------------------------------

struct FailureCase {
    std::string name;
    std::function<void(const std::filesystem::path& bin)> spoil;
    std::string reason;
};
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class PbxStartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PbxStartFailure, saysWhyAndExitsNonZero)
{
    rpc::testkit::TempFolder folder("pbx-fail");
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"system.ini", "server.crt", "server.key", "password.key"})
        std::filesystem::copy_file(sWorld->bin / name, bin / name);
    GetParam().spoil(bin);
    PbxProcess pbx(bin);
    ASSERT_TRUE(pbx.start());
    const int code = pbx.waitExit(60s);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "the PBX did not end";
    const std::string console = pbx.consoleOutput();
    EXPECT_NE(console.find("Failed to start PBX, exiting..."), std::string::npos) << console;
    EXPECT_NE(console.find(GetParam().reason), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    BadSetUp, PbxStartFailure,
    ::testing::Values(
        FailureCase{"noSystemIni", [](const auto& bin) { std::filesystem::remove(bin / "system.ini"); },
                     "Failed to open system.ini."},
        FailureCase{"unparsableSystemIni",
                    [](const auto& bin) { writeFile(bin / "system.ini", "[PBX]\nDbHost=127.0.0.1\nDbPort\n"); },
                    "Failed to parse system.ini. (no '=' found on line #3)"},
        FailureCase{"unreachableDatabase",
                    [](const auto& bin) {
                        // A port nobody listens on: every one of the ten attempts is refused.
                        writeFile(bin / "system.ini", "[PBX]\nDbHost=127.0.0.1\nDbPort=" +
                                                          std::to_string(test::freeTcpAndUdpPort()) + "\n");
                    },
                    "Failed to connect database"},
        FailureCase{"passwordKeyTooOpen",
                    [](const auto& bin) { ::chmod((bin / "password.key").c_str(), 0644); },
                    "Failed to load password.key"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace Vantrel::e2e
