#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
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
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        mPort = Vantrel::test::freeTcpPort();
        ASSERT_NE(mPort, 0);
        mProgram = std::make_unique<ServiceProgramProcess>(mWorld.bin(), VT_BINARY_DIR "/voicemail/VantVMServer",
                                                           "VantVMServer");
    }
    Vantrel::voicemail::test::VoicemailWorld mWorld;
    std::uint16_t mPort = 0;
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
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    Common::PingRep reply;
    ASSERT_TRUE(stub->Ping(&context, Common::PingReq(), &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    stub.reset();
    EXPECT_EQ(mProgram->stop(), 0);
}

class MissingKey : public Program, public testing::WithParamInterface<const char*> {};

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
                             std::string name = info.param;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

} // namespace
