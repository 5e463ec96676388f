/*
 * Builds a temporary install folder for one test and hands out what runs against it: paths,
 * configuration files, a core over a recording SIP library and an RPC client. The constructor lays
 * down the folders, the certificate and "system.ini" with a port chosen once, which rpcPort() then
 * reports. The JSON configuration exists only after writeConfig().
 */
#include "moh/tests/MohWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace Vantrel::moh::test {

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the line.
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

MohWorld::MohWorld()
{
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(music());
    std::string error;
    // ASSERT_ macros return from the function, which a constructor does not allow, so a failure is
    // recorded and the setup goes on.
    if (!rpc::testkit::makeTestCertificate(bin(), "localhost", error)) {
        ADD_FAILURE() << "no test certificate: " << error;
    }
    // The core binds it only when it starts: a port of the ephemeral range could be taken
    // by any connection meanwhile (the test's own to nginx among them).
    mRpcPort = Vantrel::test::freeTcpPortBelowEphemeral();
    writeSystemIni(mRpcPort);
}

MohPaths MohWorld::paths() const
{
    MohPaths paths;
    paths.configFile = (bin() / "VantMOHServerConfig.json").string();
    paths.iniFile = (bin() / "system.ini").string();
    paths.musicRoot = music().string() + "/";
    paths.logBase = (root() / "data" / "log" / "VantMOHServer").string();
    paths.certificateFolder = bin().string();
    paths.registerRetry = std::chrono::milliseconds(20);
    return paths;
}

void MohWorld::writeConfig(const MohConfig& config) const
{
    ASSERT_EQ(saveMohConfig(paths().configFile, config), kConfigOk);
}

void MohWorld::writeSystemIni(int rpcPort, const std::string& pbxIpv4) const
{
    // The temporary stream closes at the end of the statement, so the file is complete on return;
    // a second call replaces it whole.
    std::ofstream(bin() / "system.ini") << "[PBX]\npbxipv4=" << pbxIpv4 << "\n[MOH]\nRpcPort=" << rpcPort << "\n";
}

std::unique_ptr<MOHServerBase> MohWorld::makeCore(RecordingSipLibrary*& sip,
                                                  std::shared_ptr<RecordingSipLibrary::Script> script) const
{
    auto library = std::make_unique<RecordingSipLibrary>(script ? script : std::make_shared<RecordingSipLibrary::Script>());
    // Taken before the move below; the core owns the library, so `sip` is valid only while the
    // core lives.
    sip = library.get();
    return std::make_unique<MOHServerBase>(paths(), std::move(library), std::vector<rpc::PeerAddress>{});
}

std::unique_ptr<mohserver::MOHServerRPC::Stub> MohWorld::stub(int port) const
{
    std::shared_ptr<grpc::Channel> channel;
    // The connection goes to an IP address, but the certificate names "localhost", so that name is
    // passed as well.
    EXPECT_EQ(rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port), bin() / "server.crt",
                                                 "localhost", channel),
              rpc::RpcCode::Ok);
    return mohserver::MOHServerRPC::NewStub(channel);
}

} // namespace Vantrel::moh::test
