#pragma once

#include "receptionist/IVRManager.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace Vantrel::receptionist::test {

/// An installed tree for one test: "bin/" with a TLS identity for "localhost" and a
/// system.ini naming a free RPC port, and "data/media/".
/// Thread: the test's main thread.
class ReceptionistWorld {
public:
    /// False, with the reason, when the certificate or a free port cannot be had.
    [[nodiscard]] bool prepare(std::string& error);
    [[nodiscard]] std::filesystem::path bin() const { return mFolder.path() / "bin"; }
    [[nodiscard]] std::filesystem::path media() const { return mFolder.path() / "data/media"; }
    [[nodiscard]] std::filesystem::path configFile() const { return bin() / "VantVirtualReceptionistServerConfig.json"; }
    [[nodiscard]] int port() const { return mPort; }
    [[nodiscard]] std::string readConfig() const;
    /// The manager's options for this tree, every path absolute.
    [[nodiscard]] ManagerOptions options() const;
    /// A client trusting the tree's certificate, for 127.0.0.1:`port`.
    [[nodiscard]] std::unique_ptr<vr::VirtualReceptionistServerRPC::Stub> stub(int port) const;

private:
    rpc::testkit::TempFolder mFolder{"vrworld"};
    int mPort = 0;
};

} // namespace Vantrel::receptionist::test
