/*
 * Runs small shell scripts as real supervised processes in a temporary folder and checks what a
 * service manager reports about them through starts, failures, restarts, stops and lost
 * supervisors. The supervisor is a separate vantctl process, so tests meet it through files in the
 * run and log folders, process ids and signals. A shared fixture builds the manager and an inotify
 * descriptor; a test installs a service, starts it, waits for a file change that satisfies a
 * condition, then queries again. Later tests need no processes: they check service names, default
 * settings, the config text and the generated systemd unit text.
 */
#include "platform/ServiceControl.hpp"
#include "VtTestPaths.hpp"
#include "platform/Supervisor.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/SystemdManager.hpp"
#include "platform/tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace Vantrel::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Tells whether a process still runs, counting a zombie as ended. A killed process keeps its pid
// until its parent reaps it, so kill(pid, 0) alone would report it alive.
bool processAlive(pid_t pid)
{
    // A pid of 0 or below must not reach kill: 0 addresses the caller's own process group and -1
    // every process it may signal, so the probe would succeed without naming one process.
    if (pid <= 0 || kill(pid, 0) != 0) {
        return false;
    }
    // A zombie still answers kill(0); its state letter is Z.
    std::string stat;
    // A failed read means that the process went away after the kill probe, so it counts as ended.
    if (!readTextFile("/proc/" + std::to_string(pid) + "/stat", stat)) {
        return false;
    }
    // The command name stands in parentheses and may itself contain some, so the last ')' ends it.
    // The state letter follows one blank later: in "42 (a) b) Z 1" it is the character two places
    // after the last ')'.
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

/// Waits until a process (not necessarily our child) has ended.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    // A pidfd can be polled for a process that is not a child, where waitpid would fail. The call
    // goes through syscall(), so it needs no libc wrapper.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH means the process is already gone, which is what the caller waits for; another
        // error counts as failure.
        return errno == ESRCH;
    }
    // The descriptor becomes readable when the process terminates, so poll returns 1 on exit and 0
    // when the limit passes.
    pollfd watch{fd, POLLIN, 0};
    const bool ended = poll(&watch, 1, static_cast<int>(limit.count())) == 1;
    close(fd);
    return ended;
}

// Gives each test its own folder, manager and change watch. Nothing is shared between tests, so
// they can reuse service names without meeting each other's files.
class Supervisor : public testing::Test {
protected:
    void SetUp() override
    {
        // The folders must exist before their watches are added, since inotify cannot watch a path
        // that is not there.
        mRun = mFolder.path() + "/run";
        fs::create_directories(mRun);
        SupervisorOptions options;
        options.runDirectory = mRun;
        options.binDirectory = mFolder.path() + "/bin";
        // The supervisor runs from the built vantctl binary, so that program has to be built
        // before these tests can start a service.
        options.supervisorProgram = std::string(VT_BINARY_DIR) + "/platform/vantctl";
        options.restartDelay = kRestartDelay;
        mManager = std::make_unique<SupervisorManager>(options);
        // Nonblocking mode lets waitUntil() read until the queue is empty; with a blocking
        // descriptor its last read would hang. IN_CLOEXEC keeps the descriptor out of the programs
        // that are started.
        mWatch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        fs::create_directories(mFolder.path() + "/log");
        for (const auto& folder : {mRun, mFolder.path() + "/log"}) {
            // IN_MOVED_TO reports a file renamed into place, and the write and delete events cover
            // files changed directly or removed. Both folders feed the one descriptor, so a single
            // poll covers them.
            inotify_add_watch(mWatch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE);
        }
    }
    void TearDown() override
    {
        // Stops whatever a test left running, also after a failed ASSERT, because the services are
        // separate processes and do not end with the test. The results are ignored, as many
        // services are stopped by now. The temporary folder is a member and is still there at this
        // point.
        std::vector<ServiceInfo> all;
        if (mManager->list(all) == ServiceResult::Ok) {
            for (const auto& info : all) {
                (void)mManager->stop(info.name);
            }
        }
        close(mWatch);
    }

    // Builds a config that runs the script through /bin/sh -c, with its output going to
    // log/<name>.out, where outputOf() reads it and the watch sees it change. Nothing is installed
    // yet, so a test can still alter the result.
    ServiceConfig shellService(const std::string& name, const std::string& script,
                               std::chrono::milliseconds stopTimeout = 5000ms)
    {
        ServiceConfig config;
        config.name = name;
        config.program = "/bin/sh";
        config.args = {"-c", script};
        config.workingDirectory = mFolder.path();
        config.outputFile = mFolder.path() + "/log/" + name + ".out";
        config.stopTimeout = stopTimeout;
        return config;
    }

    // Installs and starts a service that gives up after a number of restarts. The && chain skips
    // the start when the install fails, and the caller gets one bool to assert.
    bool startWithRestartLimit(const std::string& name, const std::string& script, unsigned limit,
                               std::chrono::milliseconds resetPeriod)
    {
        auto config = shellService(name, script);
        config.restartLimit = limit;
        config.restartResetPeriod = resetPeriod;
        return mManager->install(config) == ServiceResult::Ok && mManager->start(name, {}) == ServiceResult::Ok;
    }

    // Returns everything the service has printed so far over all its runs. A file that cannot be
    // read yet gives an empty string, so conditions can call this before the first output.
    std::string outputOf(const std::string& name)
    {
        std::string output;
        (void)readTextFile(mFolder.path() + "/log/" + name + ".out", output);
        return output;
    }

    // Queries a service and records a test failure if the query itself fails. EXPECT_EQ is used
    // since ASSERT_EQ cannot return from a function with a result; the caller then gets a default
    // ServiceInfo.
    ServiceInfo queried(const std::string& name)
    {
        ServiceInfo info;
        EXPECT_EQ(mManager->query(name, info), ServiceResult::Ok);
        return info;
    }

    /// Waits, without polling in a loop of sleeps, until the files satisfy the
    /// condition: every change in the run and log folders wakes the check.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms)
    {
        // The deadline is fixed once on the steady clock, so frequent file events cannot extend
        // the wait and a change of the system time cannot distort it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the first poll and again after each wake or timeout, so a
        // change just before the deadline still counts. An event that arrives between the test and
        // the poll stays queued and makes poll return at once.
        while (!condition()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd watch{mWatch, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                // Empties the queue, since one unread event would make each later poll return
                // immediately. The events' contents do not matter: the condition looks at the
                // files itself.
                while (read(mWatch, events, sizeof events) > 0) {
                }
            }
        }
        return true;
    }

    // Short enough for quick tests, yet long enough to be measured between the failure and the new
    // start.
    static constexpr auto kRestartDelay = 300ms;
    // Declared before the manager, so the folder is destroyed after it.
    Vantrel::test::TempFolder mFolder{"supervisor"};
    std::string mRun;
    std::unique_ptr<SupervisorManager> mManager;
    int mWatch = -1;
};

// Follows one service through its life: start, death by SIGKILL, a delayed restart under the same
// supervisor, and a stop. The two pids separate a new run from the old one.
TEST_F(Supervisor, startsRestartsAfterTheDelayAndStops)
{
    // With exec, sleep replaces the shell and keeps its pid, so a signal to the reported pid
    // reaches the process that is running.
    ASSERT_EQ(mManager->install(shellService("Sleeper", "echo started; exec sleep 600")), ServiceResult::Ok);
    ASSERT_EQ(mManager->start("Sleeper", {}), ServiceResult::Ok);

    const auto first = queried("Sleeper");
    EXPECT_EQ(first.state, ServiceState::Running);
    // This has to be an ASSERT, because the pid is passed to kill further down and 0 would signal
    // the test's own group.
    ASSERT_GT(first.pid, 0);
    EXPECT_TRUE(processAlive(first.pid));
    EXPECT_GT(first.supervisorPid, 0);
    EXPECT_EQ(first.restarts, 0u);
    std::string pidFile;
    ASSERT_TRUE(readTextFile(mRun + "/Sleeper.pid", pidFile));
    EXPECT_EQ(pidFile, std::to_string(first.pid) + "\n");

    // The first output must be there before the kill. Otherwise the shell could die before its
    // echo, and the later check for two "started" lines would fail.
    ASSERT_TRUE(waitUntil([&] { return outputOf("Sleeper") == "started\n"; }));
    ASSERT_EQ(kill(first.pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] {
        const auto now = queried("Sleeper");
        // The state alone is not enough: just after the kill the service may still be reported as
        // running with the old pid.
        return now.state == ServiceState::Running && now.pid != first.pid;
    }));
    const auto second = queried("Sleeper");
    EXPECT_EQ(second.restarts, 1u);
    EXPECT_EQ(second.lastExit, "signal 9");
    EXPECT_EQ(second.supervisorPid, first.supervisorPid);
    // Both times are in milliseconds, so with a delay of 300 a failure at 1000 allows a new start
    // from 1300 on.
    EXPECT_GE(second.startedAtMs - second.failedAtMs, kRestartDelay.count());
    EXPECT_TRUE(processAlive(second.pid));
    ASSERT_TRUE(waitUntil([&] { return outputOf("Sleeper") == "started\nstarted\n"; }));

    ASSERT_EQ(mManager->stop("Sleeper"), ServiceResult::Ok);
    const auto stopped = queried("Sleeper");
    EXPECT_EQ(stopped.state, ServiceState::Stopped);
    EXPECT_EQ(stopped.pid, 0);
    // The last exit now names SIGTERM, so the stop replaced the earlier "signal 9" and the program
    // ended without being forced.
    EXPECT_EQ(stopped.lastExit, "signal 15");
    EXPECT_FALSE(processAlive(second.pid));
    EXPECT_FALSE(processAlive(first.supervisorPid));
    EXPECT_FALSE(fs::exists(mRun + "/Sleeper.pid"));
    // Stopping a service that is already stopped has its own result, different from a failed stop.
    EXPECT_EQ(mManager->stop("Sleeper"), ServiceResult::NotRunning);
}

TEST_F(Supervisor, stopKillsAProgramThatIgnoresSigtermAtTheDeadline)
{
    // "trap '' TERM" ignores the signal, and exec keeps it ignored in sleep.
    ASSERT_EQ(mManager->install(shellService("Stubborn", "trap '' TERM; echo ready; exec sleep 600", 200ms)),
              ServiceResult::Ok);
    ASSERT_EQ(mManager->start("Stubborn", {}), ServiceResult::Ok);
    // Once "ready" is printed the trap is in place. A stop before that would end the shell by
    // SIGTERM, and the exit would read "signal 15".
    ASSERT_TRUE(waitUntil([&] { return outputOf("Stubborn") == "ready\n"; }));
    const auto running = queried("Stubborn");
    ASSERT_EQ(running.state, ServiceState::Running);

    ASSERT_EQ(mManager->stop("Stubborn"), ServiceResult::Ok);
    const auto stopped = queried("Stubborn");
    EXPECT_EQ(stopped.state, ServiceState::Stopped);
    // SIGTERM was ignored, so only the SIGKILL that follows the 200 ms stop timeout can have ended
    // the program.
    EXPECT_EQ(stopped.lastExit, "signal 9");
    EXPECT_FALSE(processAlive(running.pid));
}

// Exit status 0 counts as a finished job and not as a failure, so no restart is counted.
TEST_F(Supervisor, aProgramThatEndsCleanlyIsNotRestarted)
{
    // The script waits for a line on standard input, so it reaches its exit only if the service's
    // input gives a line or ends. With an input that stays open and silent, the wait below would
    // run out.
    ASSERT_EQ(mManager->install(shellService("OneShot", "read line; exit 0")), ServiceResult::Ok);
    ASSERT_EQ(mManager->start("OneShot", {}), ServiceResult::Ok);
    ASSERT_TRUE(waitUntil([&] { return queried("OneShot").state == ServiceState::Stopped; }));
    const auto info = queried("OneShot");
    EXPECT_EQ(info.lastExit, "exit 0");
    EXPECT_EQ(info.restarts, 0u);
}

TEST_F(Supervisor, aProgramThatKeepsFailingStaysStoppedAfterItsRestartLimit)
{
    // A limit of 2 allows the first run and two restarts, so "run" appears three times. The reset
    // period of 60 s is far longer than these runs, so none of them clears the count.
    ASSERT_TRUE(startWithRestartLimit("Failing", "echo run; exit 3", 2, 60000ms));
    ASSERT_TRUE(waitUntil([&] {
        const auto info = queried("Failing");
        // Waiting for supervisorPid to become 0 as well makes sure that the supervisor has given
        // up, and that the stopped state is not a pause between two runs.
        return info.state == ServiceState::Stopped && info.supervisorPid == 0;
    }));
    const auto info = queried("Failing");
    EXPECT_EQ(info.restarts, 2u);
    EXPECT_EQ(info.lastExit, "exit 3");
    // The supervisor reports the stop before its output copier has written the last run.
    EXPECT_TRUE(waitUntil([&] { return outputOf("Failing") == "run\nrun\nrun\n"; })) << outputOf("Failing");
}

// The limit applies to failures in a row. Each run lasts about 200 ms and so outlives the 50 ms
// reset period, which lets the service pass its limit of 1. The reported restarts keep adding up,
// so reaching 3 proves that the limit was cleared on the way.
TEST_F(Supervisor, aRunThatLastsTheResetPeriodClearsTheRestartCount)
{
    ASSERT_TRUE(startWithRestartLimit("Flaky", "sleep 0.2; exit 3", 1, 50ms));
    ASSERT_TRUE(waitUntil([&] { return queried("Flaky").restarts >= 3; }));
    EXPECT_NE(queried("Flaky").state, ServiceState::Stopped);
}

TEST_F(Supervisor, argumentsGivenToStartReplaceTheInstalledOnes)
{
    ASSERT_EQ(mManager->install(shellService("Echo", "exit 3")), ServiceResult::Ok);
    // With sh -c and no further words, $0 is the name the shell was started with, so the output
    // shows both the program and the working directory. The installed script would exit with 3 and
    // print nothing, so any output comes from the replacement.
    ASSERT_EQ(mManager->start("Echo", {"-c", "echo \"$0\" from $(pwd); exec sleep 600"}), ServiceResult::Ok);
    ASSERT_TRUE(waitUntil([&] { return !outputOf("Echo").empty(); }));
    EXPECT_EQ(outputOf("Echo"), "/bin/sh from " + mFolder.path() + "\n");
    EXPECT_EQ(mManager->start("Echo", {}), ServiceResult::Ok);  // already running
    EXPECT_EQ(mManager->restart("Echo"), ServiceResult::Ok);
    EXPECT_EQ(queried("Echo").state, ServiceState::Running);
}

// Arguments become lines of a key=value file, so a line break inside one could add a second
// program entry. The start must refuse it before the .run file is written.
TEST_F(Supervisor, argumentsGivenToStartMayNotSmuggleInAnotherProgram)
{
    ASSERT_EQ(mManager->install(shellService("Smuggled", "exec sleep 600")), ServiceResult::Ok);
    EXPECT_EQ(mManager->start("Smuggled", {"-c", "exec sleep 600\nprogram=/bin/evil"}), ServiceResult::BadName);
    EXPECT_FALSE(fs::exists(mRun + "/Smuggled.run"));
    EXPECT_EQ(queried("Smuggled").state, ServiceState::Stopped);
}

/// What the program started in its group ends with it, whether the service was stopped or
/// the program failed and was restarted.
struct GroupEndCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    bool stop;  // stopped by the manager, else killed from outside and restarted
};

// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const GroupEndCase& c)
{
    return out << c.label;
}

class SupervisorGroupEnd : public Supervisor, public testing::WithParamInterface<GroupEndCase> {};

// The script leaves a sleep in the background and waits for it. Killing the shell does not end
// that sleep by itself, so it goes away only if the rest of the group is ended too.
TEST_P(SupervisorGroupEnd, leavesNothingTheProgramStartedRunning)
{
    const auto& c = GetParam();
    // "$!" is the background sleep, which stays in the shell's group.
    ASSERT_EQ(mManager->install(shellService("Forker", "sleep 600 & echo $!; wait")), ServiceResult::Ok);
    ASSERT_EQ(mManager->start("Forker", {}), ServiceResult::Ok);
    // Waits for the whole line, since a pid read before its newline might be cut short.
    ASSERT_TRUE(waitUntil([&] { return outputOf("Forker").find('\n') != std::string::npos; }));
    // stol stops at the newline, so this is the helper of the first run. It is read before the
    // kill, as the restarted run appends its own helper's pid.
    const pid_t helper = static_cast<pid_t>(std::stol(outputOf("Forker")));
    ASSERT_TRUE(processAlive(helper));
    if (c.stop) {
        ASSERT_EQ(mManager->stop("Forker"), ServiceResult::Ok);
    } else {
        // Signals the shell alone and not its group, so the helper's end has to come from the
        // supervisor.
        ASSERT_EQ(kill(queried("Forker").pid, SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return queried("Forker").restarts >= 1; }));
    }
    // The helper is not a child of the test and may take a moment to end, so this waits on the
    // process where a single look could come too early.
    EXPECT_TRUE(waitForExit(helper, 5000ms)) << "pid " << helper << " outlived its program";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SupervisorGroupEnd,
    testing::Values(GroupEndCase{"stopped", true}, GroupEndCase{"failedAndRestarted", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Drives the command line in-process through runServiceControl() with string streams for its
// output. The exit codes tell the outcomes apart: 0 for success, 1 for a refused name, 2 for an
// unknown command and 3 for the status of a stopped service.
TEST_F(Supervisor, vantctlStatusPrintsEveryServiceAndItsExitCode)
{
    ASSERT_EQ(mManager->install(shellService("Alpha", "exec sleep 600")), ServiceResult::Ok);
    ASSERT_EQ(mManager->install(shellService("Beta", "exec sleep 600")), ServiceResult::Ok);
    ASSERT_EQ(mManager->start("Alpha", {}), ServiceResult::Ok);
    const auto alpha = queried("Alpha");

    // The words are taken by value because argv needs writable characters that live through the
    // call. The program name goes in first, and only then are pointers taken, as the insert moves
    // the strings. Normal output comes before error output in the result.
    const auto run = [&](std::vector<std::string> words, std::string& printed) {
        words.insert(words.begin(), "vantctl");
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        std::ostringstream out;
        std::ostringstream err;
        const int code = runServiceControl(static_cast<int>(argv.size()), argv.data(), *mManager, out, err);
        printed = out.str() + err.str();
        return code;
    };
    std::string printed;
    EXPECT_EQ(run({"status"}, printed), 0);
    // The match is exact: services appear in name order, and a stopped one keeps the padding
    // blanks after its state.
    EXPECT_EQ(printed, "Alpha                RUNNING       pid " + std::to_string(alpha.pid) +
                           "\nBeta                 STOPPED      \n");
    EXPECT_EQ(run({"status", "Alpha"}, printed), 0);
    EXPECT_EQ(run({"status", "Beta"}, printed), 3);
    EXPECT_EQ(run({"status", "../etc"}, printed), 1);
    EXPECT_EQ(printed, "vantctl: status ../etc: invalid service name\n");
    // Stopping a stopped service succeeds here, although the manager's stop() answers NotRunning:
    // the wanted state is already reached.
    EXPECT_EQ(run({"stop", "Beta"}, printed), 0);
    EXPECT_EQ(printed, "Beta is not running\n");
    EXPECT_EQ(run({"frobnicate", "Beta"}, printed), 2);
    EXPECT_EQ(run({"stop", "Alpha"}, printed), 0);
    EXPECT_FALSE(processAlive(alpha.pid));
}

// SIGKILL cannot be caught, so the supervisor has no chance to record its end or to stop its
// program. The query has to notice the missing supervisor itself.
TEST_F(Supervisor, aKilledSupervisorTakesItsProgramAlongAndShowsAsLost)
{
    ASSERT_EQ(mManager->install(shellService("Orphan", "exec sleep 600")), ServiceResult::Ok);
    ASSERT_EQ(mManager->start("Orphan", {}), ServiceResult::Ok);
    const auto running = queried("Orphan");
    ASSERT_EQ(kill(running.supervisorPid, SIGKILL), 0);
    // The query must come after the supervisor's end; before it, the service would rightly still
    // count as running.
    ASSERT_TRUE(waitForExit(running.supervisorPid, 10000ms));
    const auto lost = queried("Orphan");
    // The state file still says RUNNING; the query sees through it.
    EXPECT_EQ(lost.state, ServiceState::Stopped);
    EXPECT_EQ(lost.lastExit, "supervisor lost");
    EXPECT_EQ(mManager->stop("Orphan"), ServiceResult::NotRunning);
    // The program ends with its supervisor (parent-death signal); a new start works.
    ASSERT_TRUE(waitForExit(running.pid, 10000ms));
    ASSERT_EQ(mManager->start("Orphan", {}), ServiceResult::Ok);
    EXPECT_EQ(queried("Orphan").state, ServiceState::Running);
}

// Starts a program that was never installed: its name is found in the bin folder and the settings
// come from defaults, including the --service argument, the working directory and the log path.
TEST_F(Supervisor, aProgramOfTheBinFolderRunsAsAServiceInItsFolderWithItsOutputInDataLog)
{
    // The installed tree: bin/<program>, data/log/ beside bin/.
    const auto bin = mFolder.path() + "/bin";
    fs::create_directories(bin);
    {
        // The inner block closes the file before the start. Linux refuses to execute a file that
        // is still open for writing, and the text might not be flushed yet.
        std::ofstream script(bin + "/VantTestServer");
        script << "#!/bin/sh\necho \"$1\" in $(pwd)\nexec sleep 600\n";
    }
    fs::permissions(bin + "/VantTestServer", fs::perms::owner_all);
    ASSERT_EQ(mManager->start("VantTestServer", {}), ServiceResult::Ok);
    const auto log = mFolder.path() + "/data/log/VantTestServer.out";
    const auto written = [&] {
        std::string text;
        return readTextFile(log, text) && !text.empty();
    };
    // The log folder is made by the supervisor, so watch for it by its parent.
    inotify_add_watch(mWatch, mFolder.path().c_str(), IN_CREATE);
    ASSERT_TRUE(waitUntil([&] {
        if (fs::exists(mFolder.path() + "/data/log")) {
            // The watch is set before the file is read, so a write after the read still wakes the
            // wait. Adding it again on a later pass just updates the existing watch on that
            // folder.
            inotify_add_watch(mWatch, (mFolder.path() + "/data/log").c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        }
        return written();
    }));
    std::string text;
    ASSERT_TRUE(readTextFile(log, text));
    EXPECT_EQ(text, "--service in " + bin + "\n");
    EXPECT_EQ(mManager->stop("VantTestServer"), ServiceResult::Ok);
}

// Four threads start the same service at once, each through its own manager, so no member of a
// single manager can keep them apart. All four must report success while one supervisor runs.
TEST_F(Supervisor, concurrentStartsRunOneSupervisor)
{
    ASSERT_EQ(mManager->install(shellService("Solo", "exec sleep 600")), ServiceResult::Ok);
    SupervisorOptions options;
    options.runDirectory = mRun;
    options.supervisorProgram = std::string(VT_BINARY_DIR) + "/platform/vantctl";
    // Preset to a failure, so a result that is never written cannot pass. The vector keeps its
    // size, so the references held by the threads stay valid, and each thread writes its own
    // element.
    std::vector<ServiceResult> results(4, ServiceResult::NoManager);
    std::vector<std::thread> starters;
    for (auto& result : results) {
        starters.emplace_back([&options, &result] {
            SupervisorManager manager(options);
            result = manager.start("Solo", {});
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    for (const auto result : results) {
        EXPECT_EQ(result, ServiceResult::Ok);
    }
    int supervisors = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string commandLine;
        // The kernel separates the words of a command line with NUL bytes, so the search text
        // joins "supervise", the run folder and the name the same way. The folder belongs to this
        // test alone, which leaves out supervisors of other runs. A process that ends during the
        // scan fails to read and is skipped.
        if (readTextFile(entry.path().string() + "/cmdline", commandLine) &&
            commandLine.find(std::string("supervise") + '\0' + fs::path(mRun).lexically_normal().string() + '\0' +
                             "Solo") != std::string::npos) {
            ++supervisors;
        }
    }
    EXPECT_EQ(supervisors, 1);
}

// One program file that cannot be run, and the result its start must give.
struct StartFailureCase {
    const char* label;
    std::string fileText;   // written as the program; empty: no file at all
    // Set through chmod after writing, so the umask has no say in it. It is unused when no file is
    // written.
    mode_t mode;
    ServiceResult expected;
};

std::ostream& operator<<(std::ostream& out, const StartFailureCase& c)
{
    return out << c.label;
}

class SupervisorStartFailure : public Supervisor, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(SupervisorStartFailure, isReportedAndLeavesTheServiceStopped)
{
    const auto& c = GetParam();
    ServiceConfig config;
    config.name = "Broken";
    config.program = mFolder.path() + "/broken";
    config.workingDirectory = mFolder.path();
    config.outputFile = mFolder.path() + "/broken.out";
    if (!c.fileText.empty()) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its mode is set and the start tries it.
        std::ofstream(config.program) << c.fileText;
        chmod(config.program.c_str(), c.mode);
    }
    // Installing succeeds even when the program is missing; the fault shows only at the start.
    ASSERT_EQ(mManager->install(config), ServiceResult::Ok);
    EXPECT_EQ(mManager->start("Broken", {}), c.expected);
    EXPECT_EQ(queried("Broken").state, ServiceState::Stopped);
}

// A missing file and one without the execute bit both give NoSuchService. The third has the bit
// but no valid contents, so it fails at execution with StartFailed. Its literal is split after
// \x7f because the E of "ELF" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Programs, SupervisorStartFailure,
    testing::Values(StartFailureCase{"missing", "", 0, ServiceResult::NoSuchService},
                    StartFailureCase{"notExecutable", "#!/bin/sh\n", 0644, ServiceResult::NoSuchService},
                    StartFailureCase{"notAProgram", "\x7f" "ELF garbage", 0755, ServiceResult::StartFailed}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.label); });

TEST_F(Supervisor, installRefusesDuplicatesAndInjectedLinesAndUninstallRemoves)
{
    auto config = shellService("Twice", "exec sleep 600");
    ASSERT_EQ(mManager->install(config), ServiceResult::Ok);
    EXPECT_EQ(mManager->install(config), ServiceResult::AlreadyExists);
    ASSERT_EQ(mManager->start("Twice", {}), ServiceResult::Ok);
    const auto pid = queried("Twice").pid;
    // Uninstalling a running service also ends its program, which is why the pid is taken
    // beforehand.
    EXPECT_EQ(mManager->uninstall("Twice"), ServiceResult::Ok);
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(mManager->uninstall("Twice"), ServiceResult::NoSuchService);

    auto injected = shellService("Injected", "x");
    injected.args.push_back("a\nprogram=/bin/evil");
    // The line break is refused at install too, and no .conf file may be left behind.
    EXPECT_EQ(mManager->install(injected), ServiceResult::BadName);
    EXPECT_FALSE(fs::exists(mRun + "/Injected.conf"));
}

struct NameCase {
    std::string name;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    // The quotes make an empty name, or one with blanks, visible in a failure message.
    return out << "'" << c.name << "'";
}

class ServiceNames : public testing::TestWithParam<NameCase> {};

// A service name becomes part of file names such as <name>.pid in the run folder, so a slash or a
// leading dot could lead elsewhere or hide the file.
TEST_P(ServiceNames, mayNotLeaveTheRunFolder)
{
    EXPECT_EQ(isValidServiceName(GetParam().name), GetParam().valid);
}

// Dots, dashes and underscores are fine inside a name but a dot or dash may not begin it, and 129
// characters are too many. There is no name generator, as these values hold characters that test
// names do not allow.
INSTANTIATE_TEST_SUITE_P(Names, ServiceNames,
                         testing::Values(NameCase{"VantPBX", true}, NameCase{"Vant.Server_1-2", true},
                                         NameCase{"", false}, NameCase{"../etc/passwd", false},
                                         NameCase{"a/b", false}, NameCase{".hidden", false},
                                         NameCase{"-flag", false}, NameCase{"two words", false},
                                         NameCase{std::string(129, 'a'), false}));

// The defaults depend on the program's name: VantPBX takes no arguments and waits 60 s between
// runs, while VantAdminServer gets --service and waits 10 s.
TEST(DefaultServiceConfig, givesEachProgramItsArgumentsAndRestartDelay)
{
    const auto pbx = defaultServiceConfig("VantPBX", "/opt/v/bin");
    EXPECT_EQ(pbx.program, "/opt/v/bin/VantPBX");
    EXPECT_TRUE(pbx.args.empty());
    EXPECT_EQ(pbx.restartDelay, 60000ms);
    const auto gateway = defaultServiceConfig("VantAdminServer", "/opt/v/bin");
    EXPECT_EQ(gateway.args, std::vector<std::string>{"--service"});
    EXPECT_EQ(gateway.restartDelay, 10000ms);
    EXPECT_EQ(gateway.restartLimit, 0u);
    for (const char* name : {"VantPBX", "VantMediaServer"}) {
        const auto config = defaultServiceConfig(name, "/opt/v/bin");
        EXPECT_EQ(config.restartLimit, 3u) << name;
        EXPECT_EQ(config.restartResetPeriod, 1000ms) << name;
    }
}

// Writes a config as text and parses it back, so a policy key that is missing from either side
// shows up as a changed value.
TEST(ServiceConfigFile, keepsTheRestartPolicy)
{
    auto config = defaultServiceConfig("VantMediaServer", "/opt/v/bin");
    ServiceConfig read;
    ASSERT_TRUE(parseServiceConfig(formatServiceConfig(config), read));
    EXPECT_EQ(read.restartDelay, 60000ms);
    EXPECT_EQ(read.restartLimit, 3u);
    EXPECT_EQ(read.restartResetPeriod, 1000ms);
}

// Compares the whole unit text, so a new, missing or moved key fails here. The percent sign is
// doubled because systemd expands % specifiers, and inner quotes get a backslash. No working
// directory is set, so the program's folder is used. Whole seconds are written as 10s, while 1500
// ms stays in milliseconds. An interval of 0 turns off systemd's own start limit.
TEST(SystemdUnit, restartsOnFailureAfterTheDelayWithoutALimit)
{
    ServiceConfig config;
    config.name = "VantMOHServer";
    config.displayName = "Vantrel MOH Server";
    config.program = "/opt/vantrel/bin/VantMOHServer";
    config.args = {"--service", "50% \"quoted\""};
    config.restartDelay = 10000ms;
    config.stopTimeout = 1500ms;
    EXPECT_EQ(SystemdManager::unitText(config),
              "[Unit]\nDescription=Vantrel MOH Server\nAfter=network-online.target\nStartLimitIntervalSec=0\n\n"
              "[Service]\nType=simple\n"
              "ExecStart=\"/opt/vantrel/bin/VantMOHServer\" \"--service\" \"50%% \\\"quoted\\\"\"\n"
              "WorkingDirectory=/opt/vantrel/bin\nRestart=on-failure\nRestartSec=10s\nTimeoutStopSec=1500ms\n"
              "KillMode=mixed\nNotifyAccess=main\n\n[Install]\nWantedBy=multi-user.target\n");
}

// Systemd counts starts and not restarts, so a limit of 3 becomes a burst of 4 with the first
// start included. The interval is 4 * (60 s + 1 s) = 244 s: runs shorter than the 1 s reset period
// bring the fifth start inside it, where it is refused, while longer runs push that start out.
TEST(SystemdUnit, limitsRestartsInARowToTheConfiguredCount)
{
    ServiceConfig config;
    config.displayName = "Relay";
    config.program = "/opt/vantrel/bin/VantMediaServer";
    config.restartDelay = 60000ms;
    config.restartLimit = 3;
    config.restartResetPeriod = 1000ms;
    const auto text = SystemdManager::unitText(config);
    EXPECT_NE(text.find("\nStartLimitIntervalSec=244s\nStartLimitBurst=4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestartSec=60s\n"), std::string::npos) << text;
}

} // namespace
