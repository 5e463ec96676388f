#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "scheduler/ProductVersion.hpp"
#include "scheduler/Restore.hpp"
#include "scheduler/SchedulerConfig.hpp"
#include "scheduler/ToolRunner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace Vantrel::maintain;
using namespace std::chrono_literals;

TEST(SchedulerToolRunner, exitCodeAndErrorTextAreKept)
{
    ToolOutcome outcome;
    EXPECT_EQ(runTool({"/bin/sh", {"-c", "echo broken >&2; exit 3"}, {}, 10s}, outcome), ToolResult::ExitCode);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(outcome.errorText, "broken\n");
    EXPECT_EQ(runTool({"/bin/sh", {"-c", "exit 0"}, {}, 10s}, outcome), ToolResult::Ok);
    EXPECT_EQ(runTool({"/nonexistent/pg_dump", {}, {}, 10s}, outcome), ToolResult::SpawnFailed);
    EXPECT_EQ(runTool({"/bin/sh", {"-c", "kill -9 $$"}, {}, 10s}, outcome), ToolResult::Signalled);
}

TEST(SchedulerToolRunner, argumentsAreNeverParsedBySomeShell)
{
    const Vantrel::test::TempDir dir("tool");
    ToolOutcome outcome;
    const std::string hostile = "x; touch " + dir.file("owned") + " #";
    EXPECT_EQ(runTool({"/bin/echo", {hostile, "$(touch " + dir.file("owned2") + ")"}, {}, 10s}, outcome),
              ToolResult::Ok);
    EXPECT_FALSE(std::ifstream(dir.file("owned")).good());
    EXPECT_FALSE(std::ifstream(dir.file("owned2")).good());
}

TEST(SchedulerToolRunner, passwordOnlyInTheChildsEnvironment)
{
    ::unsetenv("PGPASSWORD");
    ToolOutcome outcome;
    EXPECT_EQ(runTool({"/bin/sh", {"-c", "test \"$PGPASSWORD\" = 's3cret' || exit 7"}, {{"PGPASSWORD", "s3cret"}}, 10s},
                      outcome),
              ToolResult::Ok);
    EXPECT_EQ(std::getenv("PGPASSWORD"), nullptr);
}

bool processAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    // Gone, or a zombie waiting for its new parent to reap it.
    return !text.empty() && close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

TEST(SchedulerToolRunner, runPastItsTimeLimitIsKilledWithWhatItStarted)
{
    const Vantrel::test::TempDir dir("tool");
    ToolOutcome outcome;
    const auto pidFile = dir.file("pid");
    EXPECT_EQ(runTool({"/bin/sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; wait"}, {}, 300ms}, outcome),
              ToolResult::TimedOut);
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    EXPECT_TRUE(Vantrel::test::waitFor([child] { return !processAlive(child); }, 10s))
        << "the tool's own child outlived the time limit";
}

struct VersionCase {
    const char* a;
    const char* b;
    int order;
    bool valid;
};
std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    return out << c.a << " vs " << c.b;
}
class SchedulerVersions : public testing::TestWithParam<VersionCase> {};
TEST_P(SchedulerVersions, compareByNumericParts)
{
    bool valid = false;
    const int order = compareVersions(GetParam().a, GetParam().b, valid);
    EXPECT_EQ(valid, GetParam().valid);
    if (valid) {
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, GetParam().order);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, SchedulerVersions,
                         testing::Values(VersionCase{"10.0.0", "8.2.5875", 1, true},
                                         VersionCase{"8.10.0", "8.2.5875", 1, true},
                                         VersionCase{"8.2.5875", "8.2.5875", 0, true},
                                         VersionCase{"8.2", "8.2.0", 0, true},
                                         VersionCase{"8.1.5783", "8.2.5875", -1, true},
                                         VersionCase{"8.0.9999", "8.1.5718", -1, true},
                                         VersionCase{"", "8.2.5875", 0, false}, VersionCase{"8.x", "8", 0, false},
                                         VersionCase{"8..1", "8", 0, false}, VersionCase{"8.", "8", 0, false}));

TEST(SchedulerUpgradeSteps, fromEachVersion)
{
    using Steps = std::vector<std::string>;
    EXPECT_EQ(upgradeSteps("8.0.5498"), (Steps{"8.1.5718", "8.1.5783", "8.1.5810", "8.2.5875"}));
    EXPECT_EQ(upgradeSteps("8.1.5718"), (Steps{"8.1.5783", "8.1.5810", "8.2.5875"}));
    EXPECT_EQ(upgradeSteps("8.1.5783"), (Steps{"8.1.5810", "8.2.5875"}));
    EXPECT_EQ(upgradeSteps("8.1.5810"), (Steps{"8.2.5875"}));
    EXPECT_EQ(upgradeSteps("8.2.5875"), Steps{});
    EXPECT_EQ(upgradeSteps("10.0.0"), Steps{});
    EXPECT_EQ(upgradeSteps(""), (Steps{"8.1.5718", "8.1.5783", "8.1.5810", "8.2.5875"}));
}

TEST(SchedulerIniMerge, machineConnectionKeysStay)
{
    const std::string archive = "[PBX]\nDbHost=10.0.0.9\nDbPort=6459\nDbPass=old-secret\nRedisPort=6379\n"
                                "RedisPassword=old-redis\npbxipv4=10.0.0.9\n[SCHEDULER]\nRpcPort=6460\n";
    const std::string current = "[PBX]\nDbHost=127.0.0.1\nDbPort=54320\nDbPass=new-secret\nDbName=vorn\n"
                                "RedisPort=63790\nRedisPassword=new-redis\n[SCHEDULER]\nRpcPort=8899\n";
    EXPECT_EQ(mergeSystemIni(archive, current),
              "[PBX]\nDbHost=127.0.0.1\nDbPort=54320\nDbPass=new-secret\nRedisPort=63790\n"
              "RedisPassword=new-redis\npbxipv4=10.0.0.9\nDbName=vorn\n[SCHEDULER]\nRpcPort=6460\n");
    EXPECT_EQ(mergeSystemIni("[GATEWAY]\nRestHttpPort=1\n", "[PBX]\nDbPass=p\n"),
              "[GATEWAY]\nRestHttpPort=1\n[PBX]\nDbPass=p\n");
}

/// However either file writes its keys, the merged file reads back, through the reader
/// the scheduler uses, with this machine's connection (its defaults where it names none)
/// and no key twice.
TEST(SchedulerIniMerge, keysWrittenWithBlanksAreKeptOnce)
{
    struct Case {
        const char* label;
        std::string archive;
        std::string current;
    };
    const std::string archiveTail = "pbxipv4=10.0.0.9\n[SCHEDULER]\nRpcPort=6460\n";
    const std::string plainCurrent = "[PBX]\nDbHost=127.0.0.1\nDbPort=54320\nDbPass=new-secret\nDbUser=restorer\n";
    const Case cases[] = {
        {"blanks in the current file", "[PBX]\nDbHost=10.0.0.9\nDbPort=6459\nDbPass=old-secret\n" + archiveTail,
         "[PBX]\nDbHost = 127.0.0.1\nDbPort =54320\nDbPass = new-secret \nDbUser\t= restorer\n"},
        {"blanks in the archive's file",
         "[PBX]\nDbHost = 10.0.0.9\nDbPort= 6459\nDbPass = old-secret\nDbUser = vornroot\n" + archiveTail,
         plainCurrent},
        {"blanks around the section names", " [ PBX ]\r\nDbPass = old-secret\r\nDbUser=vornroot\r\n" + archiveTail,
         "[ PBX ]\nDbHost=127.0.0.1\nDbPort=54320\nDbPass=new-secret\nDbUser=restorer\n"},
        {"a user the archive names otherwise", "[PBX]\nDbPass=old-secret\nDbUser=vornroot\n" + archiveTail,
         plainCurrent},
        {"a database and cache this machine leaves to their defaults",
         "[PBX]\nDbPass=old-secret\nDbName=vorn_elsewhere\nRedisPort=6379\nRedisDb=7\nRedisPassword=old-redis\n" +
             archiveTail,
         plainCurrent},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const Vantrel::test::TempDir dir("merge");
        const std::filesystem::path bin = std::filesystem::path(dir.path()) / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "system.ini") << mergeSystemIni(row.archive, row.current);
        Vantrel::scheduler::SchedulerConfig config;
        std::string error;
        ASSERT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::Ok) << error;
        EXPECT_EQ(config.db.host, "127.0.0.1");
        EXPECT_EQ(config.db.port, 54320);
        EXPECT_EQ(config.db.password, "new-secret");
        EXPECT_EQ(config.db.user, "restorer");
        EXPECT_EQ(config.db.name, "vorn");
        EXPECT_EQ(config.redisPort, 0);
        EXPECT_EQ(config.redisDb, 0);
        EXPECT_EQ(config.redisPassword, "");
        EXPECT_EQ(config.rpcPort, 6460);
    }
}

TEST(SchedulerSettings, requiredKeysAndValues)
{
    const Vantrel::test::TempDir dir("config");
    const std::filesystem::path bin = std::filesystem::path(dir.path()) / "bin";
    std::filesystem::create_directories(bin);
    auto write = [&](const std::string& text) { std::ofstream(bin / "system.ini") << text; };
    Vantrel::scheduler::SchedulerConfig config;
    std::string error;
    EXPECT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::Unreadable);
    write("[PBX]\nDbHost=127.0.0.1\nDbPort=5432\nDbPass=p\n");
    EXPECT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::MissingKey);
    EXPECT_EQ(error, "SCHEDULER.RpcPort");
    write("[PBX]\nDbHost=127.0.0.1\nDbPort=5432x\nDbPass=p\n[SCHEDULER]\nRpcPort=6460\n");
    EXPECT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::BadValue);
    write("[PBX]\nDbHost=127.0.0.1\nDbPort=5432\nDbPass=p\nDbName=vorn; DROP\n[SCHEDULER]\nRpcPort=6460\n");
    EXPECT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::BadValue);
    EXPECT_EQ(error, "PBX.DbName");
    write("[PBX]\nDbHost=127.0.0.1\nDbPort=5432\nDbPass=p\nRedisPort=6379\n[SCHEDULER]\nRpcPort=6460\n"
          "ToolTimeLimit=0.5\n");
    ASSERT_EQ(loadSchedulerConfig(bin, config, error), Vantrel::scheduler::ConfigResult::Ok) << error;
    EXPECT_EQ(config.db.name, "vorn");
    EXPECT_EQ(config.db.user, "vornroot");
    EXPECT_EQ(config.db.port, 5432);
    EXPECT_EQ(config.redisPort, 6379);
    EXPECT_EQ(config.rpcPort, 6460);
    EXPECT_EQ(config.toolTimeLimit, 500ms);
    EXPECT_EQ(config.dataFolder, std::filesystem::path(dir.path()) / "data");
    EXPECT_EQ(config.pgBinDir, "/usr/lib/postgresql/15/bin");
}

} // namespace
