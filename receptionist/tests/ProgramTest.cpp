/*
 * Runs the built server as a child process in a scratch folder and judges it from outside, by its
 * RPC replies, console text, exit code, configuration file and whether its port is taken. The
 * fixture prepares a folder and a process handle; the console tests then start the program, wait
 * for its port where one is expected, talk to it over a stub and stop it. The parameterised tests
 * share the folder but launch the program themselves, because there the command line is what is
 * under test.
 */
#include "VtTestPaths.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "receptionist/tests/ReceptionistWorld.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Vantrel::test::ServiceProgramProcess;
namespace Common = Vantrel::CommonServer;
namespace vr = Vantrel::virtualreceptionistserver;

// The members are destroyed in reverse order, so the process handle goes before the folder the
// program runs in.
class Program : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        // Made only once the world is prepared, because it is given the world's bin folder. If
        // preparing fails, the assertion above leaves SetUp and GoogleTest skips the test body, so
        // the null pointer is not used there.
        mProgram = std::make_unique<ServiceProgramProcess>(mWorld.bin(), VT_BINARY_DIR "/receptionist/VantVRServer",
                                                           "VantVRServer");
    }
    Vantrel::receptionist::test::ReceptionistWorld mWorld;
    std::unique_ptr<ServiceProgramProcess> mProgram;
};

TEST_F(Program, consoleModeServesOverTlsUntilStopped)
{
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitListening(static_cast<std::uint16_t>(mWorld.port()), 20s)) << mProgram->consoleOutput();
    auto stub = mWorld.stub(mWorld.port());
    ASSERT_NE(stub, nullptr);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    Common::PingRep reply;
    ASSERT_TRUE(stub->Ping(&context, Common::PingReq(), &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    // The client lets go of its stub before the program is told to stop, so the exit code is that
    // of a server without this caller.
    stub.reset();
    EXPECT_EQ(mProgram->stop(), 0);
    EXPECT_NE(mWorld.readConfig().find("0.0.0.0:" + std::to_string(mWorld.port())), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(mWorld.bin() / "../data/log")) << "the log lands beside the program";
}

TEST_F(Program, aReceptionistThatCannotRegisterIsLoggedAndNotStored)
{
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitListening(static_cast<std::uint16_t>(mWorld.port()), 20s)) << mProgram->consoleOutput();
    auto stub = mWorld.stub(mWorld.port());
    ASSERT_NE(stub, nullptr);
    Common::SipInfoUpdateReq sip;
    sip.set_pbxip("127.0.0.1");
    sip.set_port(5060);
    vr::ServerCreateReq create;
    create.set_tenantid("acme");
    create.set_data(R"({"virtual_receptionist_number":"8000","name":"Front","virtual_receptionist_password":"pw"})");
    // The order is the point: the create comes first and meets a server without SIP settings, the
    // settings follow. The context is made inside the loop because a gRPC client context serves
    // one call only.
    for (const bool withSip : {false, true}) {
        Common::ServerRep reply;
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        const auto status = withSip ? stub->SipInfoUpdate(&context, sip, &reply) : stub->ServerCreate(&context, create, &reply);
        ASSERT_TRUE(status.ok()) << status.error_message();
        if (withSip) {
            EXPECT_EQ(reply.retcode(), 0u) << reply.description();
        } else {
            // No SIP settings yet, so no library to bring it online: refused.
            EXPECT_EQ(reply.retcode(), Vantrel::rpc::replycode::kAppFailure);
            EXPECT_EQ(reply.description(), R"({"err_code":1040001,"msg":"Parameter incorrect"})");
        }
    }
    // The console text comes from another process at its own pace, so it is polled for rather than
    // read once after the reply.
    EXPECT_TRUE(mProgram->waitForConsole("online failed", 20s)) << mProgram->consoleOutput();
    EXPECT_EQ(mWorld.readConfig().find("8000"), std::string::npos);
    stub.reset();
    EXPECT_EQ(mProgram->stop(), 0);
}

TEST_F(Program, damagedConfigurationEndsTheRunWithoutListening)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the program starts.
    std::ofstream(mWorld.configFile()) << "{damaged";
    ASSERT_TRUE(mProgram->start());
    EXPECT_NE(mProgram->waitExit(20s), -1);
    EXPECT_NE(mProgram->consoleOutput().find("Virtual Receptionist Server Start Error"), std::string::npos)
        << mProgram->consoleOutput();
    // Being able to bind the port here shows that no listener holds it.
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(mWorld.port())));
    EXPECT_EQ(mWorld.readConfig(), "{damaged");
}

// The field shows is the whole expected output, compared for equality: an empty string demands
// that nothing is printed.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    const char* shows;
};

std::ostream& operator<<(std::ostream& out, const ArgumentCase& c)
{
    return out << c.name;
}

class Arguments : public Program, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, endAtOnceWithZero)
{
    // The first element is the program's own path, as argv expects, and the case's arguments
    // follow it.
    std::vector<std::string> args{(mWorld.bin() / "VantVRServer").string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto output = mWorld.bin() / "output.txt";
    Vantrel::test::ChildProcess program(args, output.string());
    ASSERT_TRUE(program.started());
    // An empty optional does not equal zero, so a run without an exit code fails here too.
    EXPECT_EQ(program.wait(20s), std::optional<int>(0));
    std::ifstream in(output);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, GetParam().shows);
    EXPECT_TRUE(Vantrel::test::canBindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(mWorld.port())));
}

INSTANTIATE_TEST_SUITE_P(Lines, Arguments,
                         testing::Values(ArgumentCase{"none", {}, ""},
                                         ArgumentCase{"unknown", {"--help"}, "Invalid arg number.\n"},
                                         ArgumentCase{"caseMatters", {"--CONSOLE"}, "Invalid arg number.\n"}),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

} // namespace
