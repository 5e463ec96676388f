#include "sitelauncher/ChildProcess.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace Vantrel::sitelauncher {

namespace {

/// The children spawnChild has forked and reapGroup has not finished with; each leads a
/// group of its own. A child of this process is a stray when neither it nor its group's
/// leader is listed. The lock is held across fork, so that reapStrays never takes a child
/// that is not listed yet (or has not yet moved into its own group) for a stray.
std::mutex gGroupsMutex;
std::set<pid_t> gGroups;  // guarded by gGroupsMutex

void forgetGroup(pid_t leader)
{
    std::lock_guard lock(gGroupsMutex);
    gGroups.erase(leader);
}

/// Parent and group of a process from /proc (also for a zombie); false when it is gone.
bool parentAndGroup(const std::string& pid, pid_t& parent, pid_t& group)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    return static_cast<bool>(rest >> state >> parent >> group);
}

/// In the forked child only async-signal-safe calls are allowed: report the failed
/// step's errno to the parent and end.
[[noreturn]] void failInChild(int reportFd)
{
    const int error = errno;
    const ssize_t written = ::write(reportFd, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t spawnChild(const ChildSpec& spec, int& error)
{
    error = 0;
    // Everything the child needs is built before the fork: after it only system calls.
    std::vector<std::string> argvTexts{spec.program};
    argvTexts.insert(argvTexts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& extra : spec.extraEnvironment) {
            const auto equals = extra.find('=');
            replaced = replaced || text.compare(0, equals + 1, extra, 0, equals + 1) == 0;
        }
        if (!replaced) {
            envTexts.push_back(text);
        }
    }
    envTexts.insert(envTexts.end(), spec.extraEnvironment.begin(), spec.extraEnvironment.end());
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<char*> envp = pointersTo(envTexts);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        if (devNull >= 0) {
            ::close(devNull);
        }
        return 0;
    }
    const pid_t parent = ::getpid();
    std::unique_lock groupsLock(gGroupsMutex);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            failInChild(report[1]);
        }
        if (::getppid() != parent) {  // the launcher ended before the signal was armed
            ::_exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            (void)::sigaction(signal, &standard, nullptr);
        }
        const int input = spec.standardInput >= 0 ? spec.standardInput : devNull;
        if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || ::dup2(input, STDIN_FILENO) < 0 ||
            ::dup2(devNull, STDOUT_FILENO) < 0 || ::chdir(spec.workingDirectory.c_str()) != 0) {
            failInChild(report[1]);
        }
        // Descriptors some library opened without O_CLOEXEC stay out of the child too.
        (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        failInChild(report[1]);
    }
    const int forkError = errno;
    if (pid > 0) {
        gGroups.insert(pid);
    }
    groupsLock.unlock();
    ::close(report[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        error = forkError;
        return 0;
    }
    // Also here, so that a stop that comes before the child has run still finds the group.
    (void)::setpgid(pid, pid);
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        forgetGroup(pid);
        error = childError;
        return 0;
    }
    return pid;
}

int reapGroup(pid_t leader)
{
    int leaderStatus = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-leader, &status, 0);
        if (ended == leader) {
            leaderStatus = status;
            (void)::kill(-leader, SIGKILL);
        } else if (ended < 0 && errno != EINTR) {
            break;  // ECHILD: none of the group is our child any more
        }
    }
    // Members that were handed to another parent are not ours to wait for: watch the group
    // until the killed ones are gone (bounded; SIGKILL ends them promptly).
    for (int round = 0; round < 500 && ::kill(-leader, 0) == 0; ++round) {
        (void)::kill(-leader, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    forgetGroup(leader);
    return leaderStatus;
}

void reapStrays()
{
    siginfo_t info{};
    // Cheap look first: only an ended child is worth the scan of /proc.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
        return;
    }
    const pid_t self = ::getpid();
    std::lock_guard lock(gGroupsMutex);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        pid_t parent = 0;
        pid_t group = 0;
        if (name.find_first_not_of("0123456789") != std::string::npos || !parentAndGroup(name, parent, group) ||
            parent != self) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (gGroups.count(pid) == 0 && gGroups.count(group) == 0) {
            int status = 0;
            (void)::waitpid(pid, &status, WNOHANG);
        }
    }
    ::closedir(proc);
}

std::string describeWaitStatus(int status)
{
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

} // namespace Vantrel::sitelauncher
