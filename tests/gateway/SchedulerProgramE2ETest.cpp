// The backup routes end to end through the real scheduler program: archives made,
// listed and deleted, plans kept, and a restore that brings the data back and ends
// every sign-in.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <ostream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

VT_GATEWAY_WORLD_WITH(VT_GATEWAY_REDIS_DB, "gateway_scheduler", (GatewayWorldOptions{.realScheduler = true}));

const std::string kAllFlags = R"("include_phone_system_core":true,"include_system_prompts":true,)"
                              R"("include_voicemails":true,"include_recordings":true,)"
                              R"("include_call_history_records":true,"include_phone_provision_and_firmware_files":true)";

rapidjson::Document parse(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

/// Per-table checksums of the run's database, or empty while it cannot be read (a
/// restore renames it under us).
std::map<std::string, std::string> checksums()
{
    try {
        return scheduler::test::tableChecksums(GatewayTest::world().connectionString());
    } catch (const std::exception&) {
        return {};
    }
}

class SchedulerProgramE2E : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure())
            return;
        mAdmin = adminToken();
        // The list asks the scheduler only once the keep-alive found it started.
        ASSERT_TRUE(eventually([&] { return list().status == 200; }))
            << world().scheduler().consoleOutput();
    }

    HttpReply list() { return get("/api/maintenance/backup_file/list?access_token=" + mAdmin + "&pagination=1"); }

    /// The "filename" members of the listed backups.
    std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        const auto reply = list();
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (reply.status != 200 || !doc.IsObject() || !doc.HasMember("backup_files"))
            return {"(no list: " + reply.body + ")"};
        for (const auto& file : doc["backup_files"].GetArray())
            names.emplace_back(file["filename"].GetString());
        return names;
    }

    /// A route an extension's token opens (its own call logs).
    static HttpReply extensionCalls(const std::string& token)
    {
        return get("/api/call_logs/list?access_token=" + token + "&pagination=1&pagesize=1");
    }

    bool listed(const std::string& name)
    {
        const auto names = listedNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    /// Starts a backup of every part and waits until the scheduler lists it.
    void backUp(const std::string& name)
    {
        ASSERT_EQ(post("/api/maintenance/backup", withToken(mAdmin, R"("backup_filename":")" + name + "\"," + kAllFlags))
                      .status,
                  200);
        ASSERT_TRUE(eventually([&] { return listed(name); }, 120s)) << world().scheduler().consoleOutput();
    }

    std::string mAdmin;
};

TEST_F(SchedulerProgramE2E, backupIsListedAndDeletedByItsListedName)
{
    backUp("listed.zip");
    const auto reply = list();
    const auto doc = parse(reply);
    ASSERT_EQ(doc["count"].GetUint(), 1U) << reply.body;
    const auto& file = doc["backup_files"][0];
    // The scheduler's folders stay on the server: the list shows plain names.
    EXPECT_EQ(file["path"].GetString(), std::string("listed.zip"));
    EXPECT_EQ(file["filename"].GetString(), std::string("listed.zip"));
    EXPECT_GT(std::stod(file["file_size"].GetString()), 0.0) << "in MiB";
    EXPECT_FALSE(std::string(file["file_version"].GetString()).empty());
    const auto path = world().schedulerBin().parent_path() / "data" / "backup" / "listed.zip";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));

    ASSERT_EQ(post("/api/maintenance/backup_file/delete",
                   withToken(mAdmin, R"("backup_filename":")" + std::string(file["filename"].GetString()) + "\""))
                  .status,
              200);
    EXPECT_TRUE(eventually([&] { return listedNames().empty(); })) << ::testing::PrintToString(listedNames());
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(path); })) << "the archive itself is removed";
}

struct PlanCase {
    std::string type;
    bool enabled;
    int daysAhead;   // weekly: the day this many days from today
};

std::ostream& operator<<(std::ostream& out, const PlanCase& plan)
{
    return out << plan.type << (plan.enabled ? " enabled" : " disabled");
}

class SchedulerPlanE2E : public SchedulerProgramE2E, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(SchedulerPlanE2E, planRoundTrip)
{
    static const char* const kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
    const auto& plan = GetParam();
    // A time that is not due for hours, so no planned backup runs under the test.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", (local.tm_hour + 22) % 24, local.tm_min);
    const std::string day = kDays[(local.tm_wday + plan.daysAhead) % 7];
    const std::string info = plan.type == "DAILY"
                                 ? R"({"type":"DAILY","time":")" + std::string(time) + R"(","day":"MONDAY"})"
                                 : R"({"type":"WEEKLY","time":")" + std::string(time) + R"(","day":")" + day + "\"}";
    const std::string flags = R"("include_phone_system_core":true,"include_system_prompts":false,)"
                              R"("include_voicemails":true,"include_recordings":false,)"
                              R"("include_call_history_records":true,"include_phone_provision_and_firmware_files":false)";
    ASSERT_EQ(post("/api/maintenance/backup_schedule/update",
                   withToken(mAdmin, std::string(R"("enabled":)") + (plan.enabled ? "true" : "false") + "," + flags +
                                         R"(,"schedule_info":)" + info))
                  .status,
              200);

    const std::string expected =
        std::string(R"({"enabled":)") + (plan.enabled ? "true" : "false") + "," + flags + R"(,"schedule_info":)" +
        (plan.type == "DAILY" ? R"({"time":")" + std::string(time) + R"(","type":"DAILY"})"
                              : R"({"time":")" + std::string(time) + R"(","day":")" + day + R"(","type":"WEEKLY"})") +
        "}";
    HttpReply shown;
    EXPECT_TRUE(eventually([&] {
        shown = get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin);
        return shown.body == expected;
    })) << shown.body << "\nexpected " << expected;

    // The plan outlives the program.
    ASSERT_EQ(world().stopGateway(), 0);
    ASSERT_EQ(world().scheduler().stop(), 0) << world().scheduler().consoleOutput();
    std::string why;
    ASSERT_TRUE(world().startScheduler(why)) << why;
    ASSERT_TRUE(world().startGateway(why)) << why;
    mAdmin = adminToken();
    EXPECT_TRUE(eventually([&] {
        shown = get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin);
        return shown.body == expected;
    })) << shown.body;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SchedulerPlanE2E,
                         ::testing::Values(PlanCase{"DAILY", true, 0}, PlanCase{"WEEKLY", true, 3},
                                           PlanCase{"WEEKLY", false, 0}));

TEST_F(SchedulerProgramE2E, restoreBringsTheDataBackAndEndsEverySignIn)
{
    const auto tenant = createTenant("keptco", "Str0ng-Pass");
    const auto extension = extensionToken("keptco");
    ASSERT_FALSE(extension.empty());
    // A backup the scheduler does not have is refused, and nobody is signed out.
    EXPECT_EQ(post("/api/maintenance/restore", withToken(mAdmin, R"("backup_filename":"missing.zip")")).status, 400);
    for (const auto& token : {mAdmin, tenant})
        EXPECT_EQ(get("/api/access_token/verify?access_token=" + token).status, 200);
    EXPECT_EQ(extensionCalls(extension).status, 200);
    const auto before = checksums();
    ASSERT_FALSE(before.empty());
    backUp("state.zip");

    // Changes after the backup: a new tenant, and the kept one's domain.
    (void)createTenant("laterco", "Str0ng-Pass");
    bool duplicate = false;
    ASSERT_EQ(world().dao().updateTenantDomain("keptco", "moved.example.test", duplicate), DaoResult::Ok);
    ASSERT_NE(checksums(), before);

    ASSERT_EQ(post("/api/maintenance/restore", withToken(mAdmin, R"("backup_filename":"state.zip")")).status, 200);
    for (const auto& token : {mAdmin, tenant})
        expectRefusal(get("/api/access_token/verify?access_token=" + token), RestError::InvalidToken);
    expectRefusal(extensionCalls(extension), RestError::InvalidToken);

    std::map<std::string, std::string> after;
    ASSERT_TRUE(eventually(
        [&] {
            after = checksums();
            return after == before;
        },
        120s))
        << world().scheduler().consoleOutput();

    // Everyone signs in again, against the restored data.
    HttpReply again;
    ASSERT_TRUE(eventually([&] {
        again = signIn("admin", kAdminPassword);
        return again.status == 200;
    }, 60s)) << again.status << " " << again.body << "\n" << world().gateway().consoleOutput();
    EXPECT_FALSE(tokenOf(signIn("keptco", "Str0ng-Pass")).empty());
    const auto again1001 = tokenOf(signIn("1001@keptco.example.test", "Console-1001"));
    ASSERT_FALSE(again1001.empty());
    EXPECT_EQ(extensionCalls(again1001).status, 200);
    EXPECT_TRUE(tokenOf(signIn("laterco", "Str0ng-Pass")).empty()) << "made after the backup";
    EXPECT_TRUE(world().scheduler().running()) << world().scheduler().consoleOutput();
}

} // namespace
} // namespace Vantrel::e2e
