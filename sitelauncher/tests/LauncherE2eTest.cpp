#include "VtTestPaths.hpp"
#include "sitelauncher/tests/LauncherTree.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

namespace Vantrel::sitelauncher::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;

std::vector<ProcessEntry> named(const std::vector<ProcessEntry>& entries, const std::string& name)
{
    std::vector<ProcessEntry> found;
    for (const auto& entry : entries) {
        if (entry.name == name) {
            found.push_back(entry);
        }
    }
    return found;
}

/// The process groups of the launcher's children: nginx and every php-cgi.
std::set<pid_t> childGroups(pid_t launcher)
{
    std::set<pid_t> groups;
    for (const auto& child : childrenOf(launcher)) {
        groups.insert(child.group);
    }
    return groups;
}

bool serves(const LauncherTree& tree)
{
    return tree.servingPid() != 0;
}

TEST(LauncherE2e, ServesThePageFromAWorkerWithItsSettings)
{
    LauncherTree tree(2, 500);
    // The option is listed but the request limit comes from system.ini.
    ASSERT_TRUE(tree.launchReady({"--console", "--g_fcgi_max_requests", "10"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    const HttpReply reply = httpGet(tree.httpPort(), "/index.php");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(std::string(" marker=") + LauncherTree::kMarker), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(" max=500\n"), std::string::npos) << reply.body;
    const pid_t worker = static_cast<pid_t>(std::atoi(reply.body.c_str() + 4));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return named(childrenOf(tree.pid()), "php-cgi").size() == 2; }, kStartLimit));
    const auto workers = named(childrenOf(tree.pid()), "php-cgi");
    EXPECT_TRUE(std::any_of(workers.begin(), workers.end(), [&](const auto& w) { return w.pid == worker; }));
    // Each child leads a process group of its own.
    for (const auto& child : childrenOf(tree.pid())) {
        EXPECT_EQ(child.group, child.pid) << child.name;
    }
    EXPECT_NE(tree.output().find("Vantrel web service is running, Press any key to shutdown."), std::string::npos);
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

TEST(LauncherE2e, ServesTheWebFolderTheRunCommandInstalls)
{
    LauncherTree tree(2, 100);
    ASSERT_TRUE(tree.useRunCommandWebFolder());
    const auto page = [&] { return httpGet(tree.httpPort(), "/"); };
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return page().status == 200; }, kStartLimit)) << tree.errors();
    EXPECT_NE(page().body.find("<h1>Vantrel web server</h1>"), std::string::npos) << page().body;
    // The upstream follows the worker count and base port of system.ini.
    std::ifstream in(tree.bin() + "/web/nginx/conf/nginx.conf");
    const std::string conf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(conf.find("server 127.0.0.1:" + std::to_string(tree.basePort() + i) + ";"), std::string::npos)
            << conf;
    }
    EXPECT_EQ(conf.find("server 127.0.0.1:" + std::to_string(tree.basePort() + 2) + ";"), std::string::npos) << conf;
    EXPECT_NE(conf.find("listen 127.0.0.1:" + std::to_string(tree.httpPort()) + ";"), std::string::npos) << conf;
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

TEST(LauncherE2e, AWorkerPastItsRequestLimitIsReplacedOnItsPortWithoutAFailedRequest)
{
    LauncherTree tree(1, 3);
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    // The readiness probe used some of the first worker's three requests: after it, runs of
    // one pid are three long, each from a new worker on the same port.
    std::vector<pid_t> pids;
    for (int i = 0; i < 10; ++i) {
        pids.push_back(tree.servingPid());
        EXPECT_NE(pids.back(), 0) << "request " << i << " failed\n" << tree.errors();
    }
    std::vector<int> runs{1};
    std::set<pid_t> seen{pids[0]};
    for (std::size_t i = 1; i < pids.size(); ++i) {
        if (pids[i] == pids[i - 1]) {
            ++runs.back();
        } else {
            EXPECT_TRUE(seen.insert(pids[i]).second) << "pid " << pids[i] << " came back";
            runs.push_back(1);
        }
    }
    ASSERT_GE(runs.size(), 3u);
    EXPECT_LE(runs.front(), 3);
    EXPECT_LE(runs.back(), 3);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        EXPECT_EQ(runs[i], 3) << "run " << i;
    }
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return tree.countInErrors("Vantrel web server php-cgi lifespan exceeded.") >= 2; }, 5s))
        << tree.errors();
    EXPECT_GE(tree.countInErrors("php-cgi on 127.0.0.1:" + std::to_string(tree.basePort()) + " (pid "), 2);
    EXPECT_NE(tree.errors().find("ended with exit code 0"), std::string::npos) << tree.errors();
}

TEST(LauncherE2e, AKilledNginxMasterIsReplacedAndItsWorkersDoNotRemain)
{
    LauncherTree tree(1, 1000);
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    const auto masters = named(childrenOf(tree.pid()), "nginx");
    ASSERT_EQ(masters.size(), 1u);
    const auto oldWorkers = childrenOf(masters[0].pid);
    ASSERT_FALSE(oldWorkers.empty());

    std::set<pid_t> old{masters[0].pid};
    for (const auto& worker : oldWorkers) {
        old.insert(worker.pid);
    }
    const std::string ended = "nginx (pid " + std::to_string(masters[0].pid) + ") ended with signal 9";

    ::kill(masters[0].pid, SIGKILL);
    // The old workers come back to the launcher (a subreaper) for a moment, under the same
    // name: a new master is an nginx child that was none of the old group.
    const auto newMaster = [&] {
        for (const auto& child : named(childrenOf(tree.pid()), "nginx")) {
            if (old.count(child.pid) == 0) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return tree.countInErrors(ended) == 1 && newMaster() && serves(tree); }, 10s))
        << tree.errors();
    // Served again well within 2 s: the first restart after a long run waits 100 ms.
    EXPECT_EQ(tree.countInErrors(ended + " after "), 1) << tree.errors();
    EXPECT_NE(tree.errors().find("; starting it again in 100 ms.", tree.errors().find(ended)), std::string::npos)
        << tree.errors();
    EXPECT_TRUE(membersOf({masters[0].pid}).empty());
    for (const pid_t pid : old) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
    }
}

TEST(LauncherE2e, AKilledWorkerIsReplacedOnItsPort)
{
    LauncherTree tree(1, 1000);
    pid_t first = 0;
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return (first = tree.servingPid()) != 0; }, kStartLimit))
        << tree.errors();
    ::kill(first, SIGKILL);
    pid_t next = 0;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return (next = tree.servingPid()) != 0 && next != first; }, 10s)) << tree.errors();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return tree.countInErrors("ended with signal 9") == 1; }, 5s)) << tree.errors();
    EXPECT_EQ(tree.countInErrors("Vantrel web server php-cgi lifespan exceeded."), 1);
}

/// A `sleep` a page left behind that came back to the launcher (a subreaper); 0 when none.
pid_t sleepUnder(LauncherTree& tree)
{
    for (const auto& entry : allProcesses()) {
        if (entry.parent == tree.pid() && entry.name == "sleep") {
            return entry.pid;
        }
    }
    return 0;
}

TEST(LauncherE2e, ADescendantThatLeftItsGroupIsReapedWhenItEndsUnderTheLauncher)
{
    LauncherTree tree(1, 1000);
    // A page that leaves a process behind in a session of its own (as a mail() whose
    // sendmail delivers in the background does): its parent ends at once, so it comes back
    // to the launcher, a subreaper, and ends there a moment later.
    std::ofstream(tree.bin() + "/web/nginx/html/index.php", std::ios::trunc)
        << "<?php exec('setsid sleep 2 >/dev/null 2>&1 &'); echo 'pid=', getmypid(), \"\\n\";\n";
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    // Every page leaves one; another page until one is seen under the launcher.
    pid_t stray = 0;
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            stray = sleepUnder(tree);
            if (stray == 0) {
                (void)tree.servingPid();
            }
            return stray != 0;
        },
        10s));
    // Gone, not a zombie the launcher keeps for the rest of its life.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !std::filesystem::exists("/proc/" + std::to_string(stray)); }, 15s))
        << "pid " << stray << " remains";
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

/// Whether a fresh listening socket can take 127.0.0.1:port the way a worker slot does.
bool canListenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 1) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

TEST(LauncherE2e, APortHeldByADescendantOfAWorkerIsFreeOnceTheLauncherEnds)
{
    LauncherTree tree(1, 1000);
    // setsid -f keeps the page's standard input, the worker's FastCGI socket, unlike a
    // shell's background job; the process outlives the launcher in a session of its own.
    std::ofstream(tree.bin() + "/web/nginx/html/index.php", std::ios::trunc)
        << "<?php exec('setsid -f sleep 60 >/dev/null 2>&1'); echo 'pid=', getmypid(), \"\\n\";\n";
    ASSERT_TRUE(tree.launchReady({"--console"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    pid_t stray = 0;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return (stray = sleepUnder(tree)) != 0; }, 10s));
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);

    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(stray)));
    EXPECT_FALSE(canConnect(tree.basePort()));
    EXPECT_TRUE(canListenOn(tree.basePort()));
    (void)::kill(stray, SIGKILL);
}

struct EndCase {
    const char* name;
    const char* mode;
    int signal;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c)
{
    return out << c.name;
}

class LauncherEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(LauncherEnd, LeavesNoChildOfTheTree)
{
    LauncherTree tree(2, 1000);
    ASSERT_TRUE(tree.launchReady(
        {GetParam().mode},
        [&] {
            const auto children = childrenOf(tree.pid());
            return serves(tree) && named(children, "nginx").size() == 1 && named(children, "php-cgi").size() == 2;
        },
        kStartLimit))
        << tree.errors();
    const std::set<pid_t> groups = childGroups(tree.pid());
    ASSERT_EQ(groups.size(), 3u);
    ASSERT_FALSE(membersOf(groups).empty());

    tree.signal(GetParam().signal);
    const int code = tree.waitExit(10s);
    if (GetParam().signal == SIGTERM) {
        EXPECT_EQ(code, 0) << tree.errors();
        EXPECT_TRUE(membersOf(groups).empty());
    }
    // After SIGKILL the children end on their parent-death signal.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return membersOf(groups).empty(); }, 10s)) << membersOf(groups).size();
    EXPECT_EQ(httpGet(tree.httpPort(), "/").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, LauncherEnd,
                         ::testing::Values(EndCase{"ServiceSigterm", "--service", SIGTERM},
                                           EndCase{"ConsoleSigterm", "--console", SIGTERM},
                                           EndCase{"ConsoleSigkill", "--console", SIGKILL},
                                           EndCase{"ServiceSigkill", "--service", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherE2e, ServiceModeReportsItsSteps)
{
    LauncherTree tree(1, 1000);
    ASSERT_TRUE(tree.launchReady({"--service"}, [&] { return serves(tree); }, kStartLimit)) << tree.errors();
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
    const std::string log = tree.errors();
    const auto starting = log.find("[information] Starting vantrel web server.");
    const auto started = log.find("[information] Vantrel web server started success.");
    const auto stopping = log.find("[information] Stop vantrel web server.");
    EXPECT_NE(starting, std::string::npos) << log;
    EXPECT_NE(started, std::string::npos) << log;
    EXPECT_NE(stopping, std::string::npos) << log;
    EXPECT_LT(starting, started);
    EXPECT_LT(started, stopping);
}

TEST(LauncherE2e, ABrokenNginxConfIsRetriedWithBackoffAndEachEndLogged)
{
    LauncherTree tree(0, 1000);
    tree.writeNginxConf("this is not nginx configuration;\n");
    tree.launch({"--console"});
    // Each failed start waits twice as long as the one before: 100 ms, 200, 400, 800, 1600,
    // 3200 and 6400 add up to more than 10 s, so at most 8 starts fall in 10 s where a tight
    // loop would make thousands.
    const std::vector<int> delays{100, 200, 400, 800, 1600};
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return tree.countInErrors("nginx (pid ") >= static_cast<int>(delays.size()); },
                                       30s))
        << tree.errors();
    const std::string log = tree.errors();
    std::size_t at = 0;
    for (const int delay : delays) {
        at = log.find("nginx (pid ", at);
        ASSERT_NE(at, std::string::npos) << log;
        const auto lineEnd = log.find('\n', at);
        const std::string line = log.substr(at, lineEnd - at);
        EXPECT_NE(line.find(" ended with exit code 1 "), std::string::npos) << line;
        EXPECT_NE(line.find("; starting it again in " + std::to_string(delay) + " ms."), std::string::npos) << line;
        at = lineEnd;
    }
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

TEST(LauncherE2e, AProgramThatCannotStartIsReportedAndRetried)
{
    LauncherTree tree(1, 1000);
    tree.writeSystemIni("[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=5\nFCGI_BASE_PORT=" +
                        std::to_string(tree.basePort()) + "\nPHP_CGI=/nonexistent/php-cgi\n");
    tree.launch({"--console"});
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return tree.countInErrors("Create process for php-cgi failed.. Error code = [2].") >= 3; },
                          10s))
        << tree.errors();
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

struct WorkerCountCase {
    int workers;
};

std::ostream& operator<<(std::ostream& out, const WorkerCountCase& c)
{
    return out << c.workers << " workers";
}

class WorkerCount : public ::testing::TestWithParam<WorkerCountCase> {};

TEST_P(WorkerCount, ConsoleStartsTheConfiguredWorkersOnConsecutivePorts)
{
    const int workers = GetParam().workers;
    LauncherTree tree(workers, 1000);
    // A child shows its program's name once it has passed exec; nginx's port is bound once it
    // answers (with no worker, a 502).
    ASSERT_TRUE(tree.launchReady(
        {"--console"},
        [&] {
            const auto children = childrenOf(tree.pid());
            return named(children, "nginx").size() == 1 &&
                   named(children, "php-cgi").size() == static_cast<std::size_t>(workers) &&
                   httpGet(tree.httpPort(), "/").status != 0;
        },
        kStartLimit))
        << tree.errors();
    // The launcher holds each worker's port from base on; the next one is not bound.
    for (int i = 0; i < workers; ++i) {
        EXPECT_TRUE(canConnect(tree.basePort() + i)) << i;
    }
    EXPECT_FALSE(canConnect(tree.basePort() + workers));
    if (workers > 0) {
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return serves(tree); }, kStartLimit)) << tree.errors();
    }
    // Stays as configured: no worker appears later.
    EXPECT_EQ(named(childrenOf(tree.pid()), "php-cgi").size(), static_cast<std::size_t>(workers));
    tree.signal(SIGTERM);
    EXPECT_EQ(tree.waitExit(10s), 0);
}

/// Live processes whose working folder is inside `folder` (nginx and php-cgi of a tree).
std::vector<ProcessEntry> workingIn(const std::string& folder)
{
    std::vector<ProcessEntry> found;
    for (const auto& entry : allProcesses()) {
        std::error_code error;
        const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(entry.pid) + "/cwd", error);
        if (!error && entry.state != 'Z' && cwd.string().starts_with(folder)) {
            found.push_back(entry);
        }
    }
    return found;
}

struct ThreadFailureCase {
    const char* name;
    const char* mode;
    int threadsMade;  // before the first that fails
    int failedWorker; // whose supervisor thread is refused
};

std::ostream& operator<<(std::ostream& out, const ThreadFailureCase& c)
{
    return out << c.name;
}

class ThreadFailure : public ::testing::TestWithParam<ThreadFailureCase> {};

// A thread limit reached while the site starts (the preloaded shim refuses thread
// creations past a count): the start fails with a report naming the child, what had
// started is stopped and the launcher ends with an exit code, not an abort.
TEST_P(ThreadFailure, FailsTheStartAndStopsWhatHadStarted)
{
    const ThreadFailureCase& c = GetParam();
    LauncherTree tree(3, 1000);
    const std::string shim = VT_BINARY_DIR "/sitelauncher/tests/sitelauncher_thread_shim.so";
    tree.launch({c.mode}, {"LD_PRELOAD=" + shim, "VT_TEST_THREAD_LIMIT=" + std::to_string(c.threadsMade)});
    EXPECT_EQ(tree.waitExit(10s), 2) << tree.errors();
    const std::string report = "[error] Create thread for php-cgi on 127.0.0.1:" +
                               std::to_string(tree.basePort() + c.failedWorker) + " failed.. Error code = [11].";
    EXPECT_EQ(tree.countInErrors(report), 1) << tree.errors();
    EXPECT_EQ(tree.errors().find("started success"), std::string::npos) << tree.errors();
    EXPECT_EQ(tree.output().find("running"), std::string::npos) << tree.output();
    EXPECT_TRUE(workingIn(tree.bin()).empty()) << workingIn(tree.bin()).front().name;
    EXPECT_FALSE(canConnect(tree.basePort()));
}

// The service frame makes one thread of its own, before the site's.
INSTANTIATE_TEST_SUITE_P(Modes, ThreadFailure,
                         ::testing::Values(ThreadFailureCase{"Console", "--console", 3, 1},
                                           ThreadFailureCase{"Service", "--service", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Counts, WorkerCount, ::testing::Values(WorkerCountCase{0}, WorkerCountCase{3}),
                         [](const auto& info) { return "Workers" + std::to_string(info.param.workers); });

} // namespace
} // namespace Vantrel::sitelauncher::test
