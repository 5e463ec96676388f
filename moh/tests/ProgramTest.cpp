// VantMOHServer as a process in its own folder: its command line, its console run over
// TLS with its configuration file, and a start without one.

#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "moh/tests/MohWorld.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel;
using Vantrel::test::ServiceProgramProcess;

// mWorld is declared first because mProgram starts in its folder; destruction runs in reverse, so
// the folder outlives the process object.
class MohProgram : public testing::Test {
protected:
    moh::test::MohWorld mWorld;
    ServiceProgramProcess mProgram{mWorld.bin(), VT_MOH_PROGRAM, "VantMOHServer"};
};

TEST_F(MohProgram, consoleRunServesItsTenantsOverTlsUntilStopped)
{
    moh::MohConfig config;
    config.domains = {{"t1", "one.example"}};
    mWorld.writeConfig(config);
    ASSERT_TRUE(mProgram.start());
    // The process starts on its own time, so the test waits for the port before it makes a client;
    // the console output explains a timeout.
    ASSERT_TRUE(mProgram.waitListening(static_cast<std::uint16_t>(mWorld.rpcPort()), 30s)) << mProgram.consoleOutput();
    auto stub = mWorld.stub(mWorld.rpcPort());
    {
        // A gRPC ClientContext serves one call only, so the ping has its own in this block and the
        // next call gets a fresh one.
        grpc::ClientContext context;
        CommonServer::PingRep reply;
        ASSERT_TRUE(stub->Ping(&context, {}, &reply).ok());
        EXPECT_EQ(reply.retcode(), 0);
        EXPECT_TRUE(reply.isstarted());
    }
    grpc::ClientContext context;
    mohserver::ServerCreateReq request;
    request.set_tenantid("t2");
    request.set_domain("two.example");
    CommonServer::ServerRep reply;
    ASSERT_TRUE(stub->ServerCreates(&context, request, &reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    // The program is stopped before its file is read, so the check sees what it left behind after
    // a normal exit.
    EXPECT_EQ(mProgram.stop(), 0) << mProgram.consoleOutput();

    moh::MohConfig saved;
    ASSERT_EQ(moh::loadMohConfig(mWorld.paths().configFile, mWorld.paths().musicRoot, saved), moh::kConfigOk);
    // t2 was not in the configuration written above; it came in over RPC, so finding it here
    // proves that the change was saved to disk.
    EXPECT_EQ(saved.domains.at("t2"), "two.example");
    // The test left this field unset, and its port is the one written to "system.ini".
    EXPECT_EQ(saved.pbxConnectStr, "0.0.0.0:" + std::to_string(mWorld.rpcPort()));
    EXPECT_NE(mProgram.consoleOutput().find("Service Running Fine"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(mWorld.root() / "data" / "log")) << "the log is under ../data/log/";
}

TEST_F(MohProgram, withoutItsConfigurationFileItSaysSoAndServesNothing)
{
    // No writeConfig() before this start: the world has its certificate and "system.ini" but no
    // JSON file.
    ASSERT_TRUE(mProgram.start());
    // Ends with 1, so that the service manager tries it again once the file is there.
    EXPECT_EQ(mProgram.waitExit(30s), 1);
    EXPECT_NE(mProgram.consoleOutput().find("MOH Server Start Error"), std::string::npos) << mProgram.consoleOutput();
    EXPECT_FALSE(std::filesystem::exists(mWorld.paths().configFile)) << "no default file is made";
}

TEST_F(MohProgram, theFirstArgumentDecides)
{
    struct Case {
        std::vector<std::string> args;
        const char* shows;
    };
    // In the last case an unknown word comes first, and the "--console" after it does not rescue
    // the command line.
    const Case cases[] = {{{}, ""}, {{"--Service"}, "Invalid arg number."}, {{"--bogus", "--console"}, "Invalid arg number."}};
    for (const auto& c : cases) {
        std::vector<std::string> args{(mWorld.bin() / "VantMOHServer").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto output = mWorld.root() / "output.txt";
        test::ChildProcess program(args, output.string());
        ASSERT_TRUE(program.started());
        // Refused arguments still end with exit code 0, so only the text tells the cases apart.
        // Comparing with an optional also fails a run that gave no exit code.
        EXPECT_EQ(program.wait(20s), std::optional<int>(0));
        std::ifstream in(output);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find(c.shows), std::string::npos) << text;
        // A serving program prints "Service Running Fine", so this word must be absent when
        // nothing was started.
        EXPECT_EQ(text.find("Running"), std::string::npos) << text;
    }
}

} // namespace
