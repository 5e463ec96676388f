/*
 * Runs the built VantCQServer as a real process and judges it from outside: by its console text,
 * its exit code, its port and a Ping over gRPC. The fixture prepares a world of files and a port
 * before a test body runs, and the body then decides whether the service configuration exists.
 * Command line cases reuse that world but start the program through ChildProcess, with arguments
 * of their own.
 */
#include "VtTestPaths.hpp"
#include "callqueue/tests/CallQueueWorld.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Vantrel::test::ServiceProgramProcess;
using namespace Vantrel::callqueue::test;
namespace Common = Vantrel::CommonServer;

constexpr const char* kProgram = VT_BINARY_DIR "/callqueue/VantCQServer";

class CallQueueProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        // The port has to be known before writeSystemIni(), because that file is how the test
        // hands it to the program.
        mPort = Vantrel::test::freeTcpPortBelowEphemeral();
        ASSERT_NE(mPort, 0);
        mWorld.writeSystemIni(mPort);
        mProgram = std::make_unique<ServiceProgramProcess>(mWorld.bin(), kProgram, "VantCQServer");
    }
    CallQueueWorld mWorld;
    std::uint16_t mPort = 0;
    // Declared after mWorld and so destroyed before it: the process object goes while the world it
    // runs in still exists.
    std::unique_ptr<ServiceProgramProcess> mProgram;
};

TEST_F(CallQueueProgram, consoleModeServesOverTlsFromItsFolderUntilStopped)
{
    mWorld.writeConfig();
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitListening(mPort, 30s)) << mProgram->consoleOutput();
    auto stub = mWorld.stub(mPort);
    ASSERT_NE(stub, nullptr);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    Common::PingRep reply;
    ASSERT_TRUE(stub->Ping(&context, Common::PingReq(), &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_NE(reply.life_id(), 0);
    EXPECT_NE(mProgram->consoleOutput().find("Service Running Fine"), std::string::npos);
    // writeConfig() was given no port, yet the file must name the one passed to writeSystemIni().
    EXPECT_NE(readText(mWorld.configFile()).find("\"pbxConnectStr\":\"0.0.0.0:" + std::to_string(mPort) + "\""),
              std::string::npos);
    // The test lets go of its stub before stopping, so the exit code is not taken while this
    // client still holds one.
    stub.reset();
    EXPECT_EQ(mProgram->stop(), 0) << mProgram->consoleOutput();
}

TEST_F(CallQueueProgram, withoutItsConfigurationItSaysSoAndServesNothing)
{
    // A true result tells only that the process was launched; the failed start shows later, as
    // exit code 1.
    ASSERT_TRUE(mProgram->start());
    // It ends on its own, with the frame's code for a start that failed.
    EXPECT_EQ(mProgram->waitExit(30s), 1) << mProgram->consoleOutput();
    EXPECT_NE(mProgram->consoleOutput().find("Call Queues Manager Start Error"), std::string::npos)
        << mProgram->consoleOutput();
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, mPort));
}

struct Argument {
    const char* name;
    std::vector<std::string> args;
    const char* shows;
};

class Arguments : public CallQueueProgram, public testing::WithParamInterface<Argument> {};

TEST_P(Arguments, endWithZeroStartingNothing)
{
    std::vector<std::string> args{(mWorld.bin() / "VantCQServer").string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto output = mWorld.bin() / "output.txt";
    Vantrel::test::ChildProcess program(args, output.string());
    ASSERT_TRUE(program.started());
    // An empty optional does not equal one holding 0, so a wait that yields no exit code fails
    // here too.
    EXPECT_EQ(program.wait(20s), std::optional<int>(0));
    EXPECT_NE(readText(output.string()).find(GetParam().shows), std::string::npos) << readText(output.string());
}

INSTANTIATE_TEST_SUITE_P(Lines, Arguments,
                         testing::Values(Argument{"none", {}, ""},
                                         Argument{"caseDiffers", {"--Console"}, "Invalid arg number."},
                                         Argument{"singleDash", {"-console"}, "Invalid arg number."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
