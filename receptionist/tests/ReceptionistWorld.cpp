#include "receptionist/tests/ReceptionistWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <fstream>
#include <iterator>

namespace Vantrel::receptionist::test {

bool ReceptionistWorld::prepare(std::string& error)
{
    if (!rpc::testkit::makeTestCertificate(bin(), "localhost", error)) {
        return false;
    }
    std::filesystem::create_directories(media());
    mPort = Vantrel::test::freeTcpPort();
    if (mPort == 0) {
        error = "no free port";
        return false;
    }
    std::ofstream(bin() / "system.ini") << "[IVR]\nRpcPort=" << mPort << "\n[PBX]\npbxipv4=\npbxipv6=\n";
    return true;
}

std::string ReceptionistWorld::readConfig() const
{
    std::ifstream in(configFile());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ManagerOptions ReceptionistWorld::options() const
{
    ManagerOptions options;
    options.configFile = configFile().string();
    options.iniPath = (bin() / "system.ini").string();
    options.certificateFolder = bin().string();
    options.mediaFolder = media().string() + "/";
    options.listenHost = "127.0.0.1";
    return options;
}

std::unique_ptr<vr::VirtualReceptionistServerRPC::Stub> ReceptionistWorld::stub(int port) const
{
    std::shared_ptr<grpc::Channel> channel;
    if (rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port), bin() / "server.crt", "localhost",
                                           channel) != rpc::RpcCode::Ok) {
        return nullptr;
    }
    return vr::VirtualReceptionistServerRPC::NewStub(channel);
}

} // namespace Vantrel::receptionist::test
