#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "scheduler/BackupStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace Vantrel::scheduler;

constexpr const char* kPlan =
    R"("backup_schedule":{"enabled":true,"include_phone_system_core":true,"include_system_prompts":false,)"
    R"("include_voicemails":true,"include_recordings":false,"include_call_history_records":false,)"
    R"("include_phone_provision_and_firmware_files":false,"schedule_info":{"type":"DAILY","time":"02:30"}})";

constexpr const char* kRecordFlags =
    R"("include_phone_system_core":true,"include_system_prompts":false,"include_voicemails":false,)"
    R"("include_recordings":false,"include_call_history_records":false,)"
    R"("include_phone_provision_and_firmware_files":true)";

using Vantrel::test::readFile;

class SchedulerStore : public testing::Test {
protected:
    StoreResult readText(const std::string& text, StoreContent& out)
    {
        std::ofstream(mFile, std::ios::binary | std::ios::trunc) << text;
        return readStore(mFile, out);
    }

    Vantrel::test::TempDir mDir{"store"};
    fs::path mFile{mDir.file("checkpoint.json")};
};

TEST_F(SchedulerStore, writesCompactInMemberOrder)
{
    StoreContent content;
    content.backupPath = "/srv/backup/";
    content.plan.enabled = true;
    content.plan.dailyTime.clear();
    content.plan.weeklyTime = "03:15";
    content.plan.weeklyDay = "SUNDAY";
    BackupFileRecord record;
    record.filename = "/srv/backup/b.zip";
    record.fileSize = 12.0f;
    record.fileVersion = "8.2.5875";
    record.backupTime = "2026-05-01 02:31:55";
    record.parts.phoneProvisionAndFirmwareFiles = true;
    content.files.emplace(record.filename, record);
    record.filename = "/srv/backup/a.zip";
    record.fileSize = 12.3f;
    content.files.emplace(record.filename, record);
    ASSERT_EQ(writeStore(mFile, content), StoreResult::Ok);
    const std::string plan =
        R"("backup_schedule":{"enabled":true,"include_phone_system_core":true,"include_system_prompts":false,)"
        R"("include_voicemails":false,"include_recordings":false,"include_call_history_records":false,)"
        R"("include_phone_provision_and_firmware_files":false,)"
        R"("schedule_info":{"type":"WEEKLY","time":"03:15","day":"SUNDAY"}})";
    EXPECT_EQ(readFile(mFile),
              std::string(R"({"backup_path":"/srv/backup/",)") + plan +
                  R"(,"backup_files":[{"filename":"/srv/backup/a.zip","file_size":12.300000190734864,)"
                  R"("file_version":"8.2.5875","backup_time":"2026-05-01 02:31:55",)" + kRecordFlags +
                  R"(},{"filename":"/srv/backup/b.zip","file_size":12.0,"file_version":"8.2.5875",)"
                  R"("backup_time":"2026-05-01 02:31:55",)" + kRecordFlags + "}]}");
    StoreContent back;
    ASSERT_EQ(readStore(mFile, back), StoreResult::Ok);
    EXPECT_EQ(back.backupPath, content.backupPath);
    EXPECT_EQ(back.plan, content.plan);
    EXPECT_EQ(back.files, content.files);
}

TEST_F(SchedulerStore, dailyPlanHasNoDayAndEmptyListIsAnArray)
{
    StoreContent content;
    ASSERT_EQ(writeStore(mFile, content), StoreResult::Ok);
    const auto text = readFile(mFile);
    EXPECT_NE(text.find(R"("schedule_info":{"type":"DAILY","time":"02:00"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("backup_files":[])"), std::string::npos) << text;
    EXPECT_EQ(fs::status(mFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SchedulerStore, typeInAnyCaseAndDayInUpperCase)
{
    StoreContent out;
    std::string text = std::string(R"({"backup_path":"",)") + kPlan + "}";
    text.replace(text.find("DAILY"), 5, "daily");
    ASSERT_EQ(readText(text, out), StoreResult::Ok);
    EXPECT_EQ(out.plan.dailyTime, "02:30");
    EXPECT_TRUE(out.plan.parts.voicemails);
    EXPECT_TRUE(out.files.empty());

    text = std::string(R"({"backup_path":"/b/",)") + kPlan + "}";
    text.replace(text.find(R"("type":"DAILY")"), 14, R"("type":"Weekly","day":"monday")");
    ASSERT_EQ(readText(text, out), StoreResult::Ok);
    EXPECT_EQ(out.plan.dailyTime, "");
    EXPECT_EQ(out.plan.weeklyTime, "02:30");
    EXPECT_EQ(out.plan.weeklyDay, "MONDAY");
}

struct InvalidCase {
    std::string label;
    std::string text;
};
std::ostream& operator<<(std::ostream& out, const InvalidCase& c)
{
    return out << c.label;
}

class SchedulerStoreInvalid : public SchedulerStore, public testing::WithParamInterface<InvalidCase> {};

TEST_P(SchedulerStoreInvalid, isRefused)
{
    StoreContent out;
    out.backupPath = "kept";
    EXPECT_EQ(readText(GetParam().text, out), StoreResult::Invalid);
    EXPECT_EQ(out.backupPath, "kept");
}

std::string withPlan(const std::string& from, const std::string& to)
{
    std::string text = std::string(R"({"backup_path":"",)") + kPlan + "}";
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerStoreInvalid,
    testing::Values(InvalidCase{"notJson", "{\"backup_path\":"}, InvalidCase{"array", "[]"},
                    InvalidCase{"noPath", std::string("{") + kPlan + "}"},
                    InvalidCase{"pathNumber", std::string(R"({"backup_path":1,)") + kPlan + "}"},
                    InvalidCase{"noSchedule", R"({"backup_path":""})"},
                    InvalidCase{"enabledText", withPlan(R"("enabled":true)", R"("enabled":"true")")},
                    InvalidCase{"flagMissing", withPlan(R"("include_recordings":false,)", "")},
                    InvalidCase{"monthly", withPlan("DAILY", "MONTHLY")},
                    InvalidCase{"noTime", withPlan(R"(,"time":"02:30")", "")},
                    InvalidCase{"weeklyNoDay", withPlan("DAILY", "WEEKLY")},
                    InvalidCase{"infoNotObject",
                                withPlan(R"({"type":"DAILY","time":"02:30"})", R"("DAILY 02:30")")}));

TEST_F(SchedulerStore, badElementsAreSkipped)
{
    const std::string good = std::string(R"({"filename":"/b/good.zip","file_size":12.0,"file_version":"8.2.5875",)"
                                         R"("backup_time":"t",)") + kRecordFlags + "}";
    const std::string integerSize = std::string(R"({"filename":"/b/int.zip","file_size":12,"file_version":"v",)"
                                                R"("backup_time":"t",)") + kRecordFlags + "}";
    std::string lacksFlag = std::string(R"({"filename":"/b/flag.zip","file_size":1.5,"file_version":"v",)"
                                        R"("backup_time":"t",)") + kRecordFlags + "}";
    lacksFlag.replace(lacksFlag.find(R"("include_recordings":false,)"), 27, "");
    StoreContent out;
    ASSERT_EQ(readText(std::string(R"({"backup_path":"/b/",)") + kPlan + R"(,"backup_files":[)" + good + "," +
                           integerSize + "," + lacksFlag + ",7]}",
                       out),
              StoreResult::Ok);
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files.begin()->first, "/b/good.zip");
    EXPECT_FLOAT_EQ(out.files.begin()->second.fileSize, 12.0f);
    EXPECT_TRUE(out.files.begin()->second.parts.phoneProvisionAndFirmwareFiles);
    // Anything but an array under "backup_files" is ignored.
    ASSERT_EQ(readText(std::string(R"({"backup_path":"/b/",)") + kPlan + R"(,"backup_files":{}})", out),
              StoreResult::Ok);
}

TEST_F(SchedulerStore, missingFile)
{
    StoreContent out;
    EXPECT_EQ(readStore(mDir.file("absent.json"), out), StoreResult::Missing);
}

TEST_F(SchedulerStore, failedWriteKeepsTheOldFile)
{
    StoreContent content;
    content.backupPath = "/old/";
    ASSERT_EQ(writeStore(mFile, content), StoreResult::Ok);
    const auto before = readFile(mFile);
    // The temporary name is taken by a folder: the write cannot start.
    fs::create_directories(mFile.string() + ".tmp/x");
    content.backupPath = "/new/";
    EXPECT_EQ(writeStore(mFile, content), StoreResult::WriteFailed);
    EXPECT_EQ(readFile(mFile), before);
    // A folder that cannot take the file at all.
    EXPECT_EQ(writeStore(mDir.file("no/such/folder/checkpoint.json"), content), StoreResult::WriteFailed);
}

} // namespace
