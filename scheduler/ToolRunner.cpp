#include "scheduler/ToolRunner.hpp"

#include "common/util/MonotonicClock.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Vantrel::maintain {

namespace {

constexpr std::size_t kErrorTextLimit = 64 * 1024;

/// The child's environment: this process's, without the names the command sets.
std::vector<std::string> childEnvironment(const ToolCommand& command)
{
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : command.environment) {
            if (text.compare(0, name.size() + 1, name + "=") == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            out.push_back(text);
        }
    }
    for (const auto& [name, value] : command.environment) {
        out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

const char* toString(ToolResult result)
{
    switch (result) {
    case ToolResult::Ok: return "Ok";
    case ToolResult::SpawnFailed: return "SpawnFailed";
    case ToolResult::ExitCode: return "ExitCode";
    case ToolResult::Signalled: return "Signalled";
    case ToolResult::TimedOut: return "TimedOut";
    }
    return "Unknown";
}

ToolResult runTool(const ToolCommand& command, ToolOutcome& outcome)
{
    outcome = ToolOutcome{};
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return ToolResult::SpawnFailed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own, so that a time-out kills whatever the tool started too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argvText;
    argvText.push_back(command.program);
    argvText.insert(argvText.end(), command.args.begin(), command.args.end());
    auto envText = childEnvironment(command);
    auto argv = pointers(argvText);
    auto envp = pointers(envText);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    if (spawned != 0) {
        ::close(errorPipe[0]);
        outcome.errorText = std::string("cannot start ") + command.program + ": " + std::strerror(spawned);
        return ToolResult::SpawnFailed;
    }
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto& clock = MonotonicClock::steady();
    const auto deadline = clock.now() + command.timeLimit;
    bool pipeOpen = true;
    bool exited = false;
    bool timedOut = false;
    char buffer[4096];
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch[2] = {{pipeOpen ? errorPipe[0] : -1, POLLIN, 0}, {pidFd, POLLIN, 0}};
        const int ready = ::poll(watch, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (pipeOpen && (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::read(errorPipe[0], buffer, sizeof buffer);
            if (got > 0) {
                const auto room = kErrorTextLimit - std::min(kErrorTextLimit, outcome.errorText.size());
                outcome.errorText.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                pipeOpen = false;
            }
        }
        // Without a pid descriptor the child is polled once per round.
        if (pidFd < 0 || (watch[1].revents & POLLIN) != 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                exited = true;
                if (WIFEXITED(status)) {
                    outcome.exitCode = WEXITSTATUS(status);
                } else {
                    outcome.exitCode = -1;
                    ::close(errorPipe[0]);
                    if (pidFd >= 0) {
                        ::close(pidFd);
                    }
                    return ToolResult::Signalled;
                }
            }
        }
    }
    if (!exited) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // What is left in the pipe after the exit.
    if (pipeOpen && !timedOut) {
        ::fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
        ssize_t got = 0;
        while ((got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0) {
            const auto room = kErrorTextLimit - std::min(kErrorTextLimit, outcome.errorText.size());
            outcome.errorText.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
        }
    }
    ::close(errorPipe[0]);
    if (pidFd >= 0) {
        ::close(pidFd);
    }
    if (timedOut || !exited) {
        return ToolResult::TimedOut;
    }
    return outcome.exitCode == 0 ? ToolResult::Ok : ToolResult::ExitCode;
}

} // namespace Vantrel::maintain
