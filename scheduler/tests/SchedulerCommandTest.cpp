/*
 * Runs the scheduler program as a child process in a temporary installed tree and checks how it
 * answers its command line. The table rows go through one helper that spawns the program, gathers
 * its exit code and both output streams and hands them back; the test then checks them and that no
 * store was written. Two more tests keep the program running through the harness: one pings it
 * over RPC, the other reads its log while the port is held. The tests build their trees on the
 * template database, so a PostgreSQL server must be named in the environment.
 */
#include "common/util/testing/ChildExit.hpp"
#include "common/util/testing/FreePort.hpp"
#include "scheduler/BackupStore.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace {

using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;
namespace Common = Vantrel::CommonServer;

// What one run left behind. exitCode stays empty when the spawn failed or the program had to be
// killed, so it must be tested before it is read; after a kill the two texts still hold what was
// written until then.
struct ProgramRun {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

/// Runs bin/scheduler of the tree with the arguments, standard input from /dev/null, and
/// waits for it to end.
ProgramRun runScheduler(const InstalledTree& tree, const std::vector<std::string>& args)
{
    // The full path serves both as the program to spawn and as its argv[0]; posix_spawn does not
    // search PATH.
    std::vector<std::string> words{(tree.bin / "scheduler").string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must not change or go away before the
    // spawn; the closing null ends the list.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = (tree.root / "command.out").string();
    const std::string errPath = (tree.root / "command.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files take any amount of output, whereas a pipe nobody reads while we wait would block the
    // child once full. O_TRUNC drops the text of an earlier run in the same tree.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProgramRun run;
    // posix_spawn returns the error number itself, and there is no child to wait for unless it is
    // 0.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    run.exitCode = Vantrel::test::waitChildExit(pid, 30s);
    // Still running after 30 seconds: kill it and reap it. The result of the second wait is
    // dropped, so exitCode stays empty and the caller reports "still running".
    if (!run.exitCode) {
        ::kill(pid, SIGKILL);
        (void)Vantrel::test::waitChildExit(pid, 30s);
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

struct CommandCase {
    const char* label;
    // "OPTIONS" and "BAD" stand for files whose paths are known only once the tree exists; the
    // test replaces them.
    std::vector<std::string> args;
    bool withoutRpcPort;  // "SCHEDULER.RpcPort" left out of system.ini
    int exitCode;         // 0, 255 (-1), or -2 for "not 0"
    const char* out;      // in standard output ("" for none expected)
    const char* err;      // in standard error
};
std::ostream& operator<<(std::ostream& out, const CommandCase& c)
{
    return out << c.label;
}

class SchedulerCommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(SchedulerCommandLine, answersAndStartsNothing)
{
    const auto& row = GetParam();
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
    InstalledTree tree(*server, server->templateDb);
    if (row.withoutRpcPort) {
        auto ini = readFile(tree.bin / "system.ini");
        const auto at = ini.find("RpcPort=");
        ASSERT_NE(at, std::string::npos) << ini;
        // The count covers the line with its newline: for a line from 10 with the newline at 22 it
        // is 22 + 1 - 10 = 13.
        ini.erase(at, ini.find('\n', at) + 1 - at);
        writeFile(tree.bin / "system.ini", ini);
    }
    writeFile(tree.root / "options.cfg", "logic_port=5\nrpc_port=7\n");
    writeFile(tree.root / "bad-options.cfg", "colour=blue\n");
    std::vector<std::string> args;
    for (const auto& arg : row.args) {
        args.push_back(arg == "OPTIONS" ? (tree.root / "options.cfg").string()
                       : arg == "BAD"   ? (tree.root / "bad-options.cfg").string()
                                        : arg);
    }
    const auto run = runScheduler(tree, args);
    ASSERT_TRUE(run.exitCode) << "still running\n" << run.out << run.err;
    if (row.exitCode == -2) {
        EXPECT_NE(*run.exitCode, 0) << run.out << run.err;
    } else {
        EXPECT_EQ(*run.exitCode, row.exitCode) << run.out << run.err;
    }
    // An empty expected text is found at position 0, so such a row passes here; the check below
    // then makes sure that the option list was not printed.
    EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    if (std::string(row.out).empty()) {
        EXPECT_EQ(run.out.find("Allowed options"), std::string::npos) << run.out;
    }
    // Nothing was started: no store written, nothing listening.
    EXPECT_FALSE(fs::exists(tree.bin / "checkpoint.json"));
}

// Matched as one piece, column spacing included, so a changed word or default in the help text
// fails both help rows.
const char* const kOptionList = "Allowed options:\n"
                                "  --help                     This is the help message.\n"
                                "  --service                  Run as window service.\n"
                                "  --console                  Run as console.\n"
                                "  --logic_port arg (=1000)   Set the logic port.\n"
                                "  --rpc_hostname arg (=1000) Set the rpc hostname.\n"
                                "  --rpc_port arg (=6460)     Set the rpc port.\n"
                                "  --config_file arg          Set the config file directory.\n";

// An exit code of -1 reaches the parent as 255, since only the low eight bits are kept.
// "helpBeforeService" shows that --help wins although --service stands before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, SchedulerCommandLine,
    testing::Values(
        CommandCase{"none", {}, false, 255, "Invalid options.\nAllowed options:", ""},
        CommandCase{"help", {"--help"}, false, 0, kOptionList, ""},
        CommandCase{"helpBeforeService", {"--service", "--help"}, false, 0, kOptionList, ""},
        CommandCase{"configFileBeforeConsole", {"--console", "--config_file", "OPTIONS"}, false, 0, "", ""},
        CommandCase{"configFileWithUnknownOption", {"--config_file", "BAD"}, false, -2, "", "colour"},
        CommandCase{"configFileMissing", {"--config_file", "absent.cfg"}, false, -2, "", "absent.cfg"},
        CommandCase{"unknownOption", {"--colour"}, false, -2, "", "colour"},
        CommandCase{"portNotANumber", {"--console", "--rpc_port", "many"}, false, -2, "", "rpc_port"},
        CommandCase{"consoleWithoutRpcPort", {"--console"}, true, -2, "", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.label); });

/// The port options are accepted and change nothing: the port comes from system.ini.
TEST(SchedulerCommandPorts, optionsAreAcceptedAndThePortComesFromSystemIni)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
    InstalledTree tree(*server, server->templateDb);
    const std::string ignored = std::to_string(Vantrel::test::freeTcpPort());
    // The client below is made without being told the ignored port, so an answered ping shows that
    // the option did not move the listener.
    tree.startScheduler({"--console", "--rpc_port", ignored, "--logic_port", "1", "--rpc_hostname", "2"});
    auto stub = tree.client();
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    Common::PingReq request;
    Common::PingRep reply;
    ASSERT_TRUE(stub->Ping(&context, request, &reply).ok());
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(tree.stopScheduler(), 0);
}

/// Another socket holds the RPC port: the program says so in its log and runs on with its
/// plan armed, since planned backups need no client, until it is told to stop.
TEST(SchedulerCommandPorts, takenRpcPortIsLoggedAndTheSchedulerRunsOn)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
    InstalledTree tree(*server, server->templateDb);
    Vantrel::scheduler::StoreContent store;
    store.plan.enabled = true;
    store.plan.dailyTime = "02:00";
    // The enabled plan must be in the store before the start, or there would be no planned backup
    // for the log to announce.
    ASSERT_EQ(writeStore(tree.bin / "checkpoint.json", store), Vantrel::scheduler::StoreResult::Ok);
    HeldPort holder(tree.rpcPort());
    ASSERT_EQ(holder.port(), tree.rpcPort()) << "the port was taken by someone else meanwhile";
    tree.spawnScheduler({"--service"});
    const std::string logged = "SchedulerRPC cannot listen on 127.0.0.1:" + std::to_string(tree.rpcPort());
    // The wait also ends when the program is gone, so an early exit fails at once and not after 20
    // seconds.
    ASSERT_TRUE(waitFor(
        [&] { return tree.schedulerLog().find(logged) != std::string::npos || !tree.schedulerRunning(); }, 20s));
    const std::string log = tree.schedulerLog();
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_NE(log.find("Backup process will be invoked after"), std::string::npos) << log;
    EXPECT_TRUE(tree.schedulerRunning()) << "the scheduler stopped itself";
    EXPECT_EQ(tree.stopScheduler(), 0);
}

} // namespace
