// The gateway driving the real receptionist server: a receptionist created over REST
// reaches the server, show is answered by it, and once the gateway has pushed its state
// to a restarted server the receptionist's URL actions are created and listed there.

#include "tests/gateway/CallFeatureTest.hpp"

#include "tests/gateway/ReceptionistProgram.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ReceptionistProgram* gReceptionist = nullptr;

/// Starts the receptionist server before the gateway, which then reaches it instead of
/// the recorder, and stops it after the gateway.
class ReceptionistEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        gReceptionist = new ReceptionistProgram(world, "gateway-vr");
        if (!gReceptionist->start(why))
            return false;
        world.useRealReceptionist(gReceptionist->port());
        return true;
    }
    void afterGateway() override
    {
        delete gReceptionist;
        gReceptionist = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReceptionistEnvironment(VT_GATEWAY_REDIS_DB, "gateway_receptionist"));

class RealReceptionist : public CallFeatureTest {
protected:
    /// The gateway's log lines that name the receptionist server or its state push.
    static std::string gatewayLinesOnTheServer()
    {
        const auto port = ":" + std::to_string(gReceptionist->port());
        std::istringstream log(joinedFiles(world().bin().parent_path() / "data" / "log"));
        std::string lines;
        for (std::string line; std::getline(log, line);) {
            if (line.find(port) != std::string::npos ||
                line.find("virtualreceptionistsummaryset") != std::string::npos)
                lines += line + "\n";
        }
        return lines;
    }

    static HttpReply create(const std::string& token, const std::string& number)
    {
        return post("/api/virtual_receptionist/create",
                    withToken(token, R"("virtual_receptionist_number":")" + number + R"(","name":"Front")"));
    }
};

TEST_F(RealReceptionist, createReachesTheServerShowIsItsAnswerAndUrlActionsLiveThere)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(create(token, "8000").status, 200);
    const auto show = [&] {
        return get("/api/virtual_receptionist/show?access_token=" + token + "&virtual_receptionist_number=8000");
    };
    // Answered by the server once the gateway has it: without the SIP library's call
    // manager no receptionist registers, so none runs.
    const std::string notRunning = R"({"err_code":6044001,"msg":"VR Extension incorrect"})";
    const auto serverAnswers = [&] {
        HttpReply reply;
        const bool answered = eventually([&] {
            reply = show();
            return reply.status == 400;
        }, 60s);
        EXPECT_TRUE(answered) << "the gateway never reached the receptionist server: " << reply.status << " "
                              << reply.body;
        EXPECT_EQ(reply.body, notRunning);
        return answered;
    };
    ASSERT_TRUE(serverAnswers());
    ASSERT_EQ(create(token, "8001").status, 200);
    ASSERT_TRUE(eventually([] { return gReceptionist->console().find("online failed") != std::string::npos; }, 30s))
        << gReceptionist->console() << "\n" << gReceptionist->configuration();

    // A restarted server gets the whole state from the gateway, the receptionists with it.
    ASSERT_EQ(gReceptionist->stop(), 0);
    std::string why;
    ASSERT_TRUE(gReceptionist->start(why)) << why;
    ASSERT_TRUE(eventually([] { return gReceptionist->configuration().find(R"("extensionNumber":"8000")") !=
                                       std::string::npos; },
                           60s))
        << gReceptionist->configuration() << "\n" << gReceptionist->console() << "\nthe gateway:\n"
        << gatewayLinesOnTheServer();
    ASSERT_TRUE(serverAnswers());
    // A create gives the tenant its place among the running ones, which URL actions need.
    ASSERT_EQ(create(token, "8002").status, 200);
    ASSERT_TRUE(eventually([] { return gReceptionist->console().find("online failed") != std::string::npos; }, 30s))
        << gReceptionist->console();

    const std::string base = "/api/virtual_receptionist/urlaction/";
    const auto action = R"("virtual_receptionist_number":"8000","id":"a1","name":"Lookup","type":"DTMF",)"
                        R"("requesturl":"http://127.0.0.1/next","method":"get","dtmflist":"1,2","status":true)";
    HttpReply made;
    ASSERT_TRUE(eventually([&] {
        made = post(base + "create", withToken(token, action));
        return made.status == 200;
    }, 30s)) << made.status << " " << made.body;
    const auto again = post(base + "create", withToken(token, action));
    EXPECT_EQ(again.status, 400) << "the same id twice";
    EXPECT_NE(again.body.find("1040001"), std::string::npos) << again.body;

    const auto listed = get(base + "list?access_token=" + token + "&virtual_receptionist_number=8000");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"({"virtual_receptionist_number":"8000","count":1,"urlactions":[{"type":"DTMF",)"
                           R"("dtmflist":"1,2","callerlist":"","status":true,"name":"Lookup","id":"a1"}]})");
    EXPECT_NE(gReceptionist->configuration().find(R"("id":"a1")"), std::string::npos);
}

} // namespace
} // namespace Vantrel::e2e
