#pragma once

#include "moh/MOHServerBase.hpp"
#include "moh/tests/RecordingSipLibrary.hpp"
#include "rpc/proto/mohserver.grpc.pb.h"
#include "rpc/testing/TestCertificate.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::moh::test {

/// The lines of `lines` that start with `prefix`.
[[nodiscard]] std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                         const std::string& prefix);

/// An installed tree for one test: "bin/" with a TLS identity for "localhost",
/// "VantMOHServerConfig.json" and "system.ini", and "data/moh/". The core it makes
/// accepts loopback callers only (no host address), and retries registrations at once.
/// Thread: the test's main thread.
class MohWorld {
public:
    MohWorld();

    [[nodiscard]] const std::filesystem::path& root() const { return mFolder.path(); }
    [[nodiscard]] std::filesystem::path bin() const { return root() / "bin"; }
    [[nodiscard]] std::filesystem::path music() const { return root() / "data" / "moh"; }
    [[nodiscard]] MohPaths paths() const;
    [[nodiscard]] int rpcPort() const { return mRpcPort; }

    void writeConfig(const MohConfig& config) const;
    /// "system.ini" with MOH.RpcPort and the given PBX address.
    void writeSystemIni(int rpcPort, const std::string& pbxIpv4 = "") const;
    /// A core over a recording library (kept in `sip`), not started.
    [[nodiscard]] std::unique_ptr<MOHServerBase> makeCore(RecordingSipLibrary*& sip,
                                                          std::shared_ptr<RecordingSipLibrary::Script> script = {}) const;
    /// A client trusting the tree's certificate, for 127.0.0.1:`port`.
    [[nodiscard]] std::unique_ptr<mohserver::MOHServerRPC::Stub> stub(int port) const;

private:
    rpc::testkit::TempFolder mFolder{"mohworld"};
    int mRpcPort = 0;
};

} // namespace Vantrel::moh::test
