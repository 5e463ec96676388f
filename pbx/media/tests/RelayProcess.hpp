#pragma once

#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "rpc/proto/mediaserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace VantPBX::testing {

namespace fs = std::filesystem;

/// The relay program in a folder of its own with a free rpc_port and a small port range.
class RelayProcess {
public:
    /// With `makeCertificate` false the folder already holds "server.crt" and "server.key".
    /// `portCount` ports: the default holds the standard stock only, not the page stock.
    /// `maxSessions` bounds the calls relayed at once.
    RelayProcess(const fs::path& folder, const std::string& host, bool makeCertificate = true,
                 unsigned portCount = 1000, unsigned maxSessions = 100)
        : mProcess(folder, fs::path(VT_BINARY_DIR) / "mediaserver" / "VantMediaServer", "VantMediaServer"), mHost(host)
    {
        std::string error;
        if (makeCertificate) {
            EXPECT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(folder, host, error)) << error;
        }
        mCertificate = folder / "server.crt";
        const auto low = Vantrel::test::freeUdpPortBlock(portCount);
        EXPECT_NE(low, 0);
        rpcPort = Vantrel::test::freeTcpPort();
        std::ofstream(folder / "vantrel_media_server.ini")
            << "[media_server]\nmax_sessions=" << maxSessions << "\nsession_life_time=300\nrpc_port=" << rpcPort
            << "\nport_range_min=" << low << "\nport_range_max=" << low + portCount - 1 << "\n";
    }
    bool start() { return mProcess.start() && mProcess.waitListening(rpcPort, std::chrono::seconds(30)); }
    int stop() { return mProcess.stop(); }
    bool running() const { return mProcess.running(); }
    std::string console() const { return mProcess.consoleOutput(); }
    const fs::path& certificate() const { return mCertificate; }
    /// The session limit the relay reports now (ServerShow over TLS); 0 when it does not answer.
    std::uint32_t shownSessionLimit()
    {
        if (!mStub) {
            std::shared_ptr<grpc::Channel> channel;
            if (Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(rpcPort), mCertificate,
                                                            mHost, channel) != Vantrel::rpc::RpcCode::Ok)
                return 0;
            mStub = Vantrel::mediaserver::MediaServerRPC::NewStub(channel);
        }
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        Vantrel::mediaserver::ServerShowRep shown;
        const auto status = mStub->ServerShow(&context, Vantrel::mediaserver::ServerShowReq(), &shown);
        return status.ok() && shown.retcode() == 0 ? shown.max_concurrent_sessions() : 0;
    }

    std::uint16_t rpcPort = 0;

private:
    Vantrel::test::ServiceProgramProcess mProcess;
    std::string mHost;
    fs::path mCertificate;
    std::unique_ptr<Vantrel::mediaserver::MediaServerRPC::Stub> mStub;
};

} // namespace VantPBX::testing
