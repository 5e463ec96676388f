#include "common/util/testing/ServiceProgramProcess.hpp"

#include "common/util/testing/ChildExit.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <poll.h>
#include <sstream>
#include <string_view>

extern char** environ;

namespace Vantrel::test {
namespace {

bool canConnect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

/// Polls `done` every few milliseconds until it holds or the deadline passes.
template <class Done>
bool pollUntil(std::chrono::milliseconds deadline, Done done)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

} // namespace

ServiceProgramProcess::ServiceProgramProcess(std::filesystem::path folder, const std::filesystem::path& program,
                                             std::string installedName)
    : mFolder(std::move(folder)), mName(std::move(installedName))
{
    std::filesystem::copy_file(program, mFolder / mName, std::filesystem::copy_options::overwrite_existing);
}

ServiceProgramProcess::~ServiceProgramProcess()
{
    if (mPid > 0)
        (void)stop();
}

bool ServiceProgramProcess::start()
{
    int input[2];
    if (::pipe(input) != 0)
        return false;
    const std::string program = (mFolder / mName).string();
    const std::string log = (mFolder / "console.log").string();
    // Built before the fork: the child of a threaded process may not allocate.
    std::vector<char*> environment;
    const auto overridden = [this](std::string_view entry) {
        for (const auto& own : mEnvironment)
            if (entry.substr(0, entry.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1))
                return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!overridden(*entry))
            environment.push_back(*entry);
    for (auto& entry : mEnvironment)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--console"), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(input[0], 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(input[1]);
        ::execve(program.c_str(), argv, environment.data());
        ::_exit(127);
    }
    ::close(input[0]);
    mStdin = input[1];
    mPid = pid;
    return true;
}

template <class Ready>
bool ServiceProgramProcess::waitWhileRunning(std::chrono::milliseconds deadline, Ready ready)
{
    bool ended = false;
    const bool ok = pollUntil(deadline, [&] {
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            ended = true;
            mPid = -1;
            return true;
        }
        return ready();
    });
    return ok && !ended;
}

bool ServiceProgramProcess::waitListening(std::uint16_t port, std::chrono::milliseconds deadline)
{
    return waitWhileRunning(deadline,
                            [&] { return consoleOutput().find("is running") != std::string::npos && canConnect(port); });
}

bool ServiceProgramProcess::waitForConsole(const std::string& text, std::chrono::milliseconds deadline)
{
    return waitWhileRunning(deadline, [&] { return consoleOutput().find(text) != std::string::npos; });
}

int ServiceProgramProcess::waitExit(std::chrono::milliseconds deadline)
{
    int code = -1;
    if (const auto ended = test::waitChildExit(mPid, deadline)) {
        code = *ended;
        mPid = -1;
    }
    if (mStdin >= 0 && mPid < 0) {
        ::close(mStdin);
        mStdin = -1;
    }
    return code;
}

int ServiceProgramProcess::stop(std::chrono::milliseconds deadline)
{
    if (mPid <= 0)
        return -1;
    ::kill(mPid, SIGTERM);
    const int code = waitExit(deadline);
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
    }
    return code;
}

std::string ServiceProgramProcess::consoleOutput() const
{
    std::ifstream file(mFolder / "console.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace Vantrel::test
