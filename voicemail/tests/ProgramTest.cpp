/*
 * Runs the built server binary as a child process and judges it from outside: by its exit code,
 * its console output and whether its port answers or stays free. The base fixture prepares the
 * surroundings and picks a port, then each test writes system.ini before it starts the program.
 * One test calls the running server through a gRPC stub, while the parameterised ones expect the
 * program to end by itself without listening.
 */
#include "VtTestPaths.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <vector>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Vantrel::test::ServiceProgramProcess;
namespace Common = Vantrel::CommonServer;

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-prepared world.
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        mPort = Vantrel::test::freeTcpPortBelowEphemeral();
        ASSERT_NE(mPort, 0);
        mProgram = std::make_unique<ServiceProgramProcess>(mWorld.bin(), VT_BINARY_DIR "/voicemail/VantVMServer",
                                                           "VantVMServer");
    }
    Vantrel::voicemail::test::VoicemailWorld mWorld;
    std::uint16_t mPort = 0;
    // Declared after mWorld and so destroyed before it: the process object does not outlive the
    // world whose bin folder it was given.
    std::unique_ptr<ServiceProgramProcess> mProgram;
};

TEST_F(Program, consoleModeServesOverTlsUntilStopped)
{
    mWorld.writeSystemIni(mPort);
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitListening(mPort, 20s)) << mProgram->consoleOutput();
    auto stub = mWorld.stub(mPort);
    ASSERT_NE(stub, nullptr);
    grpc::ClientContext context;
    // Without a deadline a server that accepts the connection but does not answer would block the
    // test for good.
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    Common::PingRep reply;
    ASSERT_TRUE(stub->Ping(&context, Common::PingReq(), &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    stub.reset();
    EXPECT_EQ(mProgram->stop(), 0);
}

class MissingKey : public Program, public testing::WithParamInterface<const char*> {};

// The parameter is both the key left out of system.ini and the text looked for in the output. The
// exit code is 0 just as after a normal stop, so the console text is what tells the two apart.
TEST_P(MissingKey, namesTheKeyEndsWithZeroAndListensNowhere)
{
    mWorld.writeSystemIni(mPort, GetParam());
    ASSERT_TRUE(mProgram->start());
    EXPECT_EQ(mProgram->waitExit(20s), 0);
    EXPECT_NE(mProgram->consoleOutput().find(GetParam()), std::string::npos) << mProgram->consoleOutput();
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, mPort));
}

INSTANTIATE_TEST_SUITE_P(Keys, MissingKey,
                         testing::Values("PBX.DbHost", "PBX.DbPort", "PBX.DbPass", "VOICEMAIL.RpcPort",
                                         "DEVELOPMENT.ENABLE_DUMP", "DEVELOPMENT.AUTO_UPLOAD"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // gtest allows no dot in a test name, so "PBX.DbHost" becomes
                             // "PBXDbHost".
                             std::string name = info.param;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

/// A command line that ends the program before anything starts.
struct OptionCase {
    const char* name;
    // An argument "{file}" stands for the path of the options file, which is known only once the
    // fixture has its folder, long after these cases are built.
    std::vector<std::string> args;
    int exitCode;
    const char* shows; // in the output
};

std::ostream& operator<<(std::ostream& out, const OptionCase& c)
{
    return out << c.name;
}

class Options : public Program, public testing::WithParamInterface<OptionCase> {};

TEST_P(Options, endBeforeAnythingStarts)
{
    const auto& c = GetParam();
    // The same complete system.ini the serving test uses, so it is the command line and not a
    // missing key that ends the program.
    mWorld.writeSystemIni(mPort);
    std::ofstream(mWorld.root() / "options.txt") << "rpc_port=5000\nmax_sessions=10\n";
    std::vector<std::string> args{VT_BINARY_DIR "/voicemail/VantVMServer"};
    for (const auto& arg : c.args) {
        args.push_back(arg == "{file}" ? (mWorld.root() / "options.txt").string() : arg);
    }
    const auto output = mWorld.root() / "output.txt";
    Vantrel::test::ChildProcess program(args, output.string());
    ASSERT_TRUE(program.started());
    // An empty optional equals no exit code, so a run without one fails here.
    EXPECT_EQ(program.wait(20s), std::optional<int>(c.exitCode));
    std::ifstream in(output);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, mPort));
}

// Help ends with 1, but an unknown option or a malformed port ends with 0, so the text shown
// matters as much as the code. Help also wins over a --service that stands before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, Options,
    testing::Values(OptionCase{"help", {"--help"}, 1, "--max_sessions arg"},
                    OptionCase{"helpBeforeService", {"--service", "--help"}, 1, "Allowed options"},
                    OptionCase{"configFileEvenWithService", {"--config_file", "{file}", "--service"}, 0, ""},
                    OptionCase{"unknownOption", {"--bogus"}, 0, "unrecognised option"},
                    OptionCase{"portThatIsNoNumber", {"--rpc_port", "many"}, 0, "rpc_port"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

} // namespace
