#include "VtTestPaths.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "conference/tests/ConferenceTestFiles.hpp"
#include "rpc/proto/conferenceserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::conference::test;
using Vantrel::test::ServiceProgramProcess;
namespace Conf = Vantrel::conferenceserver;
namespace Common = Vantrel::CommonServer;

constexpr const char* kProgram = VT_BINARY_DIR "/conference/VantConfServer";

/// An installed tree: "bin/" with the program, its TLS identity, "system.ini" and its
/// configuration file.
class ConferenceProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(bin(), "localhost", error)) << error;
        mPort = Vantrel::test::freeTcpPortBelowEphemeral();
        ASSERT_NE(mPort, 0);
        writeFile(bin() / "system.ini", "[CONF]\nRpcPort=" + std::to_string(mPort) + "\n");
        mProgram = std::make_unique<ServiceProgramProcess>(bin(), kProgram, "VantConfServer");
    }
    std::filesystem::path bin() const { return mFolder.path() / "bin"; }
    std::filesystem::path config() const { return bin() / "VantConferenceServerConfig.json"; }
    std::unique_ptr<Conf::ConferenceServerRPC::Stub> stub() const
    {
        std::shared_ptr<grpc::Channel> channel;
        if (Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mPort), bin() / "server.crt",
                                                        "localhost", channel) != Vantrel::rpc::RpcCode::Ok) {
            return nullptr;
        }
        return Conf::ConferenceServerRPC::NewStub(channel);
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"confprog"};
    std::uint16_t mPort = 0;
    std::unique_ptr<ServiceProgramProcess> mProgram;
};

TEST_F(ConferenceProgram, consoleModeServesOverTlsWithoutASipServer)
{
    // No SIP server: no room goes online, the service still answers; the port of
    // system.ini wins over the file's and is written back to it.
    writeFile(config(), configFile({{"acme", {roomObject("300")}}}, 20, ""));
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitListening(mPort, 20s)) << mProgram->consoleOutput();
    auto client = stub();
    ASSERT_NE(client, nullptr);
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        Common::PingRep reply;
        ASSERT_TRUE(client->Ping(&context, Common::PingReq(), &reply).ok());
        EXPECT_EQ(reply.retcode(), 0);
        EXPECT_TRUE(reply.isstarted());
    }
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        Common::ServerRep reply;
        ASSERT_TRUE(client->ServerRetrieve(&context, Conf::ServerRetrieveReq(), &reply).ok());
        rapidjson::Document status;
        status.Parse(reply.description().c_str());
        ASSERT_TRUE(status.IsObject()) << reply.description();
        EXPECT_EQ(status["rooms_count"].GetUint(), 0u);
        EXPECT_EQ(status["port"].GetUint(), 9000u); // as read at construction
    }
    rapidjson::Document file;
    file.Parse(readFile(config()).c_str());
    ASSERT_TRUE(file.IsObject());
    EXPECT_EQ(file["myselfport"].GetUint(), mPort);
    EXPECT_TRUE(mProgram->waitForConsole("Service Running Fine", 10s)) << mProgram->consoleOutput();
    client.reset();
    EXPECT_EQ(mProgram->stop(), 0);
}

TEST_F(ConferenceProgram, aMissingConfigurationServesNothing)
{
    ASSERT_TRUE(mProgram->start());
    EXPECT_TRUE(mProgram->waitForConsole("Conference Server Start Error", 20s)) << mProgram->consoleOutput();
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, mPort));
    EXPECT_FALSE(std::filesystem::exists(config()));
    EXPECT_EQ(mProgram->stop(), 0);
}

TEST_F(ConferenceProgram, commandLinesThatEndAtOnce)
{
    const struct {
        std::vector<std::string> args;
        const char* shows;
    } cases[] = {{{}, ""}, {{"--Service"}, "Invalid arg number."}, {{"--bogus"}, "Invalid arg number."}};
    for (const auto& c : cases) {
        std::vector<std::string> args{kProgram};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto output = mFolder.path() / "output.txt";
        Vantrel::test::ChildProcess program(args, output.string());
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.wait(20s), std::optional<int>(0));
        EXPECT_NE(readFile(output).find(c.shows), std::string::npos) << readFile(output);
        EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, mPort));
    }
}

} // namespace
