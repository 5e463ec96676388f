// The backup routes end to end: the real gateway program and the scheduler's
// recording service.

#include "tests/gateway/GatewayWorld.hpp"

#include <rapidjson/document.h>

namespace Vantrel::e2e {
namespace {

VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_backup");

rapidjson::Document parse(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

const std::string kAllFlags = R"("include_phone_system_core":true,"include_system_prompts":true,)"
                              R"("include_voicemails":true,"include_recordings":true,)"
                              R"("include_call_history_records":true,"include_phone_provision_and_firmware_files":true)";

class BackupE2E : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure())
            return;
        mAdmin = adminToken();
        // The list asks the scheduler only once the keep-alive found it started.
        ASSERT_TRUE(eventually([&] { return get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin).status != 500; }));
        world().sch.recording.clear();
    }

    std::string mAdmin;
};

TEST_F(BackupE2E, backupSendsTheRequestedPartsAndRefusesBadNames)
{
    ASSERT_EQ(post("/api/maintenance/backup",
                   withToken(mAdmin, R"("backup_filename":"nightly.zip","include_voicemails":true)"))
                  .status,
              200);
    scheduler::BackupReq sent;
    ASSERT_TRUE(eventually([&] { return world().sch.recording.last("Backup", sent); }));
    EXPECT_EQ(sent.tenantid(), "admin");
    EXPECT_EQ(sent.backupfilename(), "nightly.zip");
    EXPECT_TRUE(sent.includevoicemails());
    EXPECT_FALSE(sent.includephonesystemcore()) << "an absent flag is false";

    for (const std::string& body : {R"("backup_filename":"a/b",)" + kAllFlags, R"("backup_filename":"..",)" + kAllFlags,
                                   R"("backup_filename":"c:x",)" + kAllFlags, R"("backup_filename":"a\\b",)" + kAllFlags,
                                   std::string(R"("backup_filename":"x.zip","include_voicemails":"true")"),
                                   std::string(R"("backup_filename":"nothing.zip")")})
        expectRefusal(post("/api/maintenance/backup", withToken(mAdmin, body)), RestError::ParameterIncorrect);
    for (const char* path : {"/api/maintenance/backup_file/delete", "/api/maintenance/restore"})
        expectRefusal(post(path, withToken(mAdmin, R"("backup_filename":"../x.zip")")), RestError::ParameterIncorrect);
    const auto tenant = createTenant("backupco", "Str0ng-Pass");
    expectRefusal(post("/api/maintenance/backup", withToken(tenant, R"("backup_filename":"t.zip",)" + kAllFlags)),
                  RestError::PermissionDenied);
    expectRefusal(get("/api/maintenance/backup_file/list?access_token=" + tenant + "&pagination=1"),
                  RestError::PermissionDenied);
    EXPECT_EQ(world().sch.recording.count("Backup"), 1);
    EXPECT_EQ(world().sch.recording.count("DeleteBackupFile") + world().sch.recording.count("Restore"), 0);
}

TEST_F(BackupE2E, listShowsPlainNamesThatDeleteTakes)
{
    scheduler::ListBackupFilesRep scripted;
    scripted.set_pagination(1);
    scripted.set_pagesize(100);
    scripted.set_sortby("DEFAULT");
    scripted.set_pagecount(1);
    auto* file = scripted.add_backupfiles();
    file->set_filename("D:\\backups\\2026\\full.zip");
    file->set_filesize("1024");
    file->set_fileversion("8.0");
    file->set_filetime("2026-12-17 09:00");
    world().sch.recording.script("ListBackupFiles", scripted);
    const auto list = parse(get("/api/maintenance/backup_file/list?access_token=" + mAdmin + "&pagination=1&pagesize=0"));
    ASSERT_TRUE(list.HasMember("backup_files"));
    EXPECT_EQ(list["count"].GetUint(), 1U);
    EXPECT_EQ(list["backup_files"][0]["path"].GetString(), std::string("full.zip"));
    EXPECT_EQ(list["backup_files"][0]["filename"].GetString(), std::string("full.zip"));
    scheduler::ListBackupFilesReq asked;
    ASSERT_TRUE(world().sch.recording.last("ListBackupFiles", asked));
    EXPECT_EQ(asked.pagesize(), 100U);
    EXPECT_EQ(asked.sortby(), "DEFAULT");

    const std::string listed = list["backup_files"][0]["filename"].GetString();
    ASSERT_EQ(post("/api/maintenance/backup_file/delete", withToken(mAdmin, R"("backup_filename":")" + listed + "\"")).status,
              200);
    scheduler::DeleteBackupFileReq deleted;
    ASSERT_TRUE(eventually([&] { return world().sch.recording.last("DeleteBackupFile", deleted); }));
    EXPECT_EQ(deleted.backupfilename(), "full.zip");

    scripted.set_retcode(7);
    scripted.set_description("backup folder unreadable");
    world().sch.recording.script("ListBackupFiles", scripted);
    const auto refused = get("/api/maintenance/backup_file/list?access_token=" + mAdmin + "&pagination=1");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"err_code":"7","msg":"backup folder unreadable"})");
}

TEST_F(BackupE2E, plansOfBothKindsAndTheirChecks)
{
    scheduler::RetrieveBackupPlanRep daily;
    daily.set_enabled(true);
    daily.set_includerecordings(true);
    daily.set_dailyattime("02:30");
    world().sch.recording.script("RetrieveBackupPlan", daily);
    auto plan = parse(get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin));
    ASSERT_TRUE(plan.HasMember("schedule_info"));
    EXPECT_TRUE(plan["include_recordings"].GetBool());
    EXPECT_EQ(plan["schedule_info"]["type"].GetString(), std::string("DAILY"));
    EXPECT_EQ(plan["schedule_info"]["time"].GetString(), std::string("02:30"));

    scheduler::RetrieveBackupPlanRep weekly;
    weekly.set_weeklyattime("23:59");
    weekly.set_weeklyatday("SUNDAY");
    world().sch.recording.script("RetrieveBackupPlan", weekly);
    plan = parse(get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin));
    EXPECT_EQ(plan["schedule_info"]["type"].GetString(), std::string("WEEKLY"));
    EXPECT_EQ(plan["schedule_info"]["day"].GetString(), std::string("SUNDAY"));

    const auto update = [&](const std::string& info) {
        return post("/api/maintenance/backup_schedule/update",
                    withToken(mAdmin, R"("enabled":true,)" + kAllFlags + R"(,"schedule_info":)" + info));
    };
    for (const char* info : {R"({"type":"daily","time":"01:00"})", R"({"type":"WEEKLY","time":"01:00"})",
                             R"({"type":"DAILY","time":""})", R"({"type":"DAILY","time":"25:00"})",
                             R"({"type":"WEEKLY","time":"01:00","day":"Funday"})", R"("DAILY")"})
        expectRefusal(update(info), RestError::ParameterIncorrect);
    expectRefusal(post("/api/maintenance/backup_schedule/update",
                       withToken(mAdmin, R"("enabled":true,"schedule_info":{"type":"DAILY","time":"01:00"})")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(world().sch.recording.count("UpdateBackupPlan"), 0);

    ASSERT_EQ(update(R"({"type":"DAILY","time":"04:05","day":"MONDAY"})").status, 200);
    scheduler::UpdateBackupPlanReq sent;
    ASSERT_TRUE(eventually([&] { return world().sch.recording.last("UpdateBackupPlan", sent); }));
    EXPECT_EQ(sent.dailyattime(), "04:05");
    EXPECT_TRUE(sent.weeklyatday().empty());
    EXPECT_TRUE(sent.includephoneprovisionandfirmwarefiles());
}

TEST_F(BackupE2E, restoreRefusedEndsNoTokenAcceptedEndsEveryToken)
{
    const auto tenant = createTenant("restoreco", "Str0ng-Pass");
    world().sch.recording.retCode = 3;
    world().sch.recording.description = "no such backup";
    const auto refused = post("/api/maintenance/restore", withToken(mAdmin, R"("backup_filename":"gone.zip")"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"err_code":"3","msg":"no such backup"})");
    EXPECT_EQ(get("/api/access_token/verify?access_token=" + mAdmin).status, 200);
    EXPECT_EQ(get("/api/access_token/verify?access_token=" + tenant).status, 200);

    world().sch.recording.retCode = 0;
    world().sch.recording.description.clear();
    ASSERT_EQ(post("/api/maintenance/restore", withToken(mAdmin, R"("backup_filename":"good.zip")")).status, 200);
    scheduler::RestoreReq sent;
    ASSERT_TRUE(world().sch.recording.last("Restore", sent));
    EXPECT_EQ(sent.backupfilename(), "good.zip");
    expectRefusal(get("/api/access_token/verify?access_token=" + mAdmin), RestError::InvalidToken);
    expectRefusal(get("/api/access_token/verify?access_token=" + tenant), RestError::InvalidToken);

    // While the scheduler says it restores, nobody signs in.
    scheduler::StatusRep restoring;
    restoring.set_status("RESTORE");
    world().sch.recording.script("Status", restoring);
    expectRefusal(signIn("admin", kAdminPassword), RestError::Restoring);
}

TEST_F(BackupE2E, aStoppedSchedulerFailsTheQuestionsAtOnceAndTakesTheSends)
{
    world().sch.recording.started = false;
    ASSERT_TRUE(eventually([&] {
        return get("/api/maintenance/backup_file/list?access_token=" + mAdmin + "&pagination=1").status == 500;
    }));
    world().sch.recording.clear();
    const auto list = get("/api/maintenance/backup_file/list?access_token=" + mAdmin + "&pagination=1");
    EXPECT_EQ(list.status, 500);
    EXPECT_EQ(list.body, errorOf(RestError::InternalError));
    EXPECT_EQ(get("/api/maintenance/backup_schedule/show?access_token=" + mAdmin).status, 500);
    EXPECT_EQ(world().sch.recording.count("ListBackupFiles") + world().sch.recording.count("RetrieveBackupPlan"), 0)
        << "not asked while it is not started";
    EXPECT_EQ(post("/api/maintenance/backup", withToken(mAdmin, R"("backup_filename":"x.zip",)" + kAllFlags)).status, 200);
    EXPECT_EQ(post("/api/maintenance/backup_file/delete", withToken(mAdmin, R"("backup_filename":"x.zip")")).status, 200);
    world().sch.recording.started = true;
}

} // namespace
} // namespace Vantrel::e2e
