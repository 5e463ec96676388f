#include "restgateway/app/GatewayConfig.hpp"

#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace Vantrel {
namespace {

const std::string kComplete = "[PBX]\nDbHost=127.0.0.1\nDbPort=5432\nDbPass=p\nRpcPort=8898\n"
                              "[GATEWAY]\nRestHttpPort=8090\nRestHttpsPort=8443\n"
                              "[VOICEMAIL]\nRpcPort=1\n[CONF]\nRpcPort=2\n[IVR]\nRpcPort=3\n[CALLQUEUE]\nRpcPort=4\n"
                              "[MOH]\nRpcPort=5\n[MEDIASERVER]\nRpcPort=6\n[SCHEDULER]\nRpcPort=7\n";

struct ConfigCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
};

std::ostream& operator<<(std::ostream& out, const ConfigCase& c)
{
    return out << c.name;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

class GatewayConfigRead : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(GatewayConfigRead, acceptsOrNamesTheFault)
{
    rpc::testkit::TempFolder folder("gateway-config");
    const auto file = folder.path() / "system.ini";
    std::ofstream(file) << GetParam().text;
    GatewayConfig config;
    std::string error;
    EXPECT_EQ(loadGatewayConfig(file, config, error), GetParam().ok);
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayConfigRead,
    ::testing::Values(ConfigCase{"complete", kComplete, true, ""},
                      ConfigCase{"emptyFile", "", false, "missing key PBX.DbHost"},
                      ConfigCase{"missingPassword", replaced(kComplete, "DbPass=p\n", ""), false,
                                 "missing key PBX.DbPass"},
                      ConfigCase{"portNotANumber", replaced(kComplete, "DbPort=5432", "DbPort=54x"), false,
                                 "key PBX.DbPort is not a number"},
                      ConfigCase{"negativePort", replaced(kComplete, "RestHttpPort=8090", "RestHttpPort=-1"), false,
                                 "key GATEWAY.RestHttpPort is not a number"},
                      ConfigCase{"portAboveRange", replaced(kComplete, "RestHttpsPort=8443", "RestHttpsPort=70000"),
                                 false, "a port is out of range"},
                      ConfigCase{"missingRpcPort", replaced(kComplete, "[SCHEDULER]\nRpcPort=7\n", ""), false,
                                 "missing key SCHEDULER.RpcPort"},
                      ConfigCase{"keyTwice", kComplete + "[PBX]\nDbHost=x\n", false, "Can't load 'system.ini' !"},
                      ConfigCase{"lineWithoutEquals", kComplete + "garbage\n", false, "Can't load 'system.ini' !"},
                      ConfigCase{"webServerHttpsNotABoolean",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nWebServerHttps=yes\n"),
                                 false, "key GATEWAY.WebServerHttps is not true or false"},
                      ConfigCase{"webServerPortAboveRange",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nWebServerPort=65536\n"),
                                 false, "key GATEWAY.WebServerPort is out of range"},
                      ConfigCase{"exportTokenInQueryNotABoolean",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nExportTokenInQuery=yes\n"),
                                 false, "key GATEWAY.ExportTokenInQuery is not 0 or 1"},
                      ConfigCase{"greetingCapNotANumber",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nMaxGreetingBytes=1M\n"),
                                 false, "key GATEWAY.MaxGreetingBytes is not a number"},
                      ConfigCase{"dbWaitNegative",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nDbWaitMs=-1\n"),
                                 false, "key GATEWAY.DbWaitMs is not a number"},
                      ConfigCase{"dbWaitOverAMinute",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nDbWaitMs=60001\n"),
                                 false, "key GATEWAY.DbWaitMs is out of range"},
                      ConfigCase{"workerThreadsNone",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRestWorkerThreads=0\n"),
                                 false, "key GATEWAY.RestWorkerThreads is out of range"},
                      ConfigCase{"workerThreadsOne",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRestWorkerThreads=1\n"),
                                 true, ""},
                      ConfigCase{"workerThreadsAtMost",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRestWorkerThreads=64\n"),
                                 true, ""},
                      ConfigCase{"workerThreadsOverMost",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRestWorkerThreads=65\n"),
                                 false, "key GATEWAY.RestWorkerThreads is out of range"},
                      ConfigCase{"workerThreadsNotANumber",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRestWorkerThreads=many\n"),
                                 false, "key GATEWAY.RestWorkerThreads is not a number"},
                      ConfigCase{"keepAliveBelowLeast",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRpcKeepAliveMs=49\n"),
                                 false, "key GATEWAY.RpcKeepAliveMs is out of range"},
                      ConfigCase{"keepAliveAtLeast",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRpcKeepAliveMs=50\n"),
                                 true, ""},
                      ConfigCase{"keepAliveAtMost",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRpcKeepAliveMs=600000\n"),
                                 true, ""},
                      ConfigCase{"keepAliveOverMost",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRpcKeepAliveMs=600001\n"),
                                 false, "key GATEWAY.RpcKeepAliveMs is out of range"},
                      ConfigCase{"keepAliveNotANumber",
                                 replaced(kComplete, "RestHttpsPort=8443\n", "RestHttpsPort=8443\nRpcKeepAliveMs=5s\n"),
                                 false, "key GATEWAY.RpcKeepAliveMs is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayConfig, optionalKeysHaveTheirDefaults)
{
    rpc::testkit::TempFolder folder("gateway-config");
    std::ofstream(folder.path() / "system.ini") << kComplete;
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(loadGatewayConfig(folder.path() / "system.ini", config, error)) << error;
    EXPECT_EQ(config.redisPort, 6379);
    EXPECT_EQ(config.redisPassword, "") << "no password means no AUTH";
    EXPECT_EQ(config.dbName, "vorn");
    EXPECT_EQ(config.rpcPorts.at("SCH"), 7);
    EXPECT_EQ(config.rpcPorts.at("PBX"), 8898);
    EXPECT_EQ(config.rpcPorts.size(), 8u);
    EXPECT_EQ(config.webServerHost, "127.0.0.1");
    EXPECT_EQ(config.webServerPort, -1) << "the web server's own listen port";
    EXPECT_EQ(config.webServerHttps, -1);
    EXPECT_EQ(config.maxGreetingBytes, 10 * 1024 * 1024);
    EXPECT_FALSE(config.exportTokenInQuery) << "the token travels in a header only";
    EXPECT_EQ(config.dbWaitMs, 3000);
    EXPECT_EQ(config.workerThreads, 5) << "five handler threads per listener";
    EXPECT_EQ(config.keepAliveMs, 5000) << "a Ping every five seconds";
}

TEST(GatewayConfig, webServerKeysAreRead)
{
    rpc::testkit::TempFolder folder("gateway-config");
    std::ofstream(folder.path() / "system.ini")
        << replaced(kComplete, "RestHttpsPort=8443\n",
                    "RestHttpsPort=8443\nWebServerHost=::1\nWebServerPort=8080\nWebServerHttps=true\n"
                    "MaxGreetingBytes=4096\nExportTokenInQuery=1\nDbWaitMs=250\nRestWorkerThreads=12\n"
                    "RpcKeepAliveMs=200\n");
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(loadGatewayConfig(folder.path() / "system.ini", config, error)) << error;
    EXPECT_EQ(config.webServerHost, "::1");
    EXPECT_EQ(config.webServerPort, 8080);
    EXPECT_EQ(config.webServerHttps, 1);
    EXPECT_EQ(config.maxGreetingBytes, 4096);
    EXPECT_TRUE(config.exportTokenInQuery);
    EXPECT_EQ(config.dbWaitMs, 250);
    EXPECT_EQ(config.workerThreads, 12);
    EXPECT_EQ(config.keepAliveMs, 200);
}

TEST(GatewayConfig, pbxAddressesAreWrittenBackKeepingTheOtherKeys)
{
    rpc::testkit::TempFolder folder("gateway-config");
    const auto file = folder.path() / "system.ini";
    std::ofstream(file) << replaced(kComplete, "[PBX]\n", "[PBX]\nRedisPassword=r3dis\n");
    ASSERT_TRUE(writePbxAddresses(file, "192.0.2.1", ""));
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(loadGatewayConfig(file, config, error)) << error;
    EXPECT_EQ(config.dbPass, "p");
    EXPECT_EQ(config.redisPassword, "r3dis");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("pbxipv4=192.0.2.1"), std::string::npos);
    EXPECT_NE(text.find("pbxipv6="), std::string::npos);
}

TEST(GatewayConfig, addressRewriteReplacesTheFileWholeKeepingItsMode)
{
    rpc::testkit::TempFolder folder("gateway-config");
    const auto file = folder.path() / "system.ini";
    std::ofstream(file) << kComplete;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(writePbxAddresses(file, "192.0.2.7", "2001:db8::7"));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600U);
    // A new file took the old one's place: a reader never sees a half-written file.
    EXPECT_NE(after.st_ino, before.st_ino);
    GatewayConfig config;
    std::string error;
    ASSERT_TRUE(loadGatewayConfig(file, config, error)) << error;
    EXPECT_EQ(config.dbPass, "p");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(GatewayConfig, addressRewriteOfAMissingFileCreatesNothing)
{
    rpc::testkit::TempFolder folder("gateway-config");
    EXPECT_FALSE(writePbxAddresses(folder.path() / "system.ini", "192.0.2.7", ""));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

struct ListenCase {
    const char* name;
    std::string config;
    std::string port;
};

std::ostream& operator<<(std::ostream& out, const ListenCase& c)
{
    return out << c.name;
}

class NginxListenPort : public ::testing::TestWithParam<ListenCase> {};

TEST_P(NginxListenPort, isReadFromTheFirstListen)
{
    EXPECT_EQ(parseNginxListenPort(GetParam().config), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NginxListenPort,
    ::testing::Values(ListenCase{"portAlone", "server { listen 8443;\n}", "8443"},
                      ListenCase{"portAndSsl", "listen 443 ssl;", "443 ssl"},
                      ListenCase{"twoBlanks", "listen  443;", " 443"},
                      ListenCase{"noSemicolon", "listen 80", "80"},
                      ListenCase{"commentedFirst", "# listen 1;\nlisten 2;", "1"},
                      ListenCase{"noListen", "server {}", "8887"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::string listen;
    bool ok;
    int port;
    bool ssl;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c)
{
    return out << c.name;
}

class ListenPortSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ListenPortSplit, givesPortAndTls)
{
    int port = 0;
    bool ssl = false;
    EXPECT_EQ(splitListenPort(GetParam().listen, port, ssl), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(port, GetParam().port);
        EXPECT_EQ(ssl, GetParam().ssl);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListenPortSplit,
                         ::testing::Values(SplitCase{"plain", "8887", true, 8887, false},
                                           SplitCase{"withSsl", "443 ssl", true, 443, true},
                                           SplitCase{"withAddress", "127.0.0.1:8443 ssl http2", true, 8443, true},
                                           SplitCase{"leadingBlank", " 443", false, 0, false},
                                           SplitCase{"zero", "0", false, 0, false},
                                           SplitCase{"tooLarge", "65536", false, 0, false},
                                           SplitCase{"words", "ssl", false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
