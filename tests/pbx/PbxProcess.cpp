#include "tests/pbx/PbxProcess.hpp"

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

namespace Vantrel::e2e {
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

PbxProcess::PbxProcess(std::filesystem::path folder) : mFolder(std::move(folder))
{
    std::filesystem::copy_file(VT_PBX_PROGRAM, mFolder / "VantPBX",
                               std::filesystem::copy_options::overwrite_existing);
}

PbxProcess::~PbxProcess()
{
    if (mPid > 0)
        (void)stop();
}

bool PbxProcess::start()
{
    int input[2];
    if (::pipe(input) != 0)
        return false;
    const std::string program = (mFolder / "VantPBX").string();
    const std::string log = (mFolder / "console.log").string();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(input[0], 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(input[1]);
        ::execl(program.c_str(), program.c_str(), "--console", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    mStdin = input[1];
    mPid = pid;
    return true;
}

bool PbxProcess::waitListening(std::uint16_t port, std::chrono::milliseconds deadline)
{
    bool ended = false;
    const bool ok = pollUntil(deadline, [&] {
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            ended = true;
            mPid = -1;
            return true;
        }
        return consoleOutput().find("is running") != std::string::npos && canConnect(port);
    });
    return ok && !ended;
}

bool PbxProcess::waitRunning(std::chrono::milliseconds deadline)
{
    bool ended = false;
    const bool ok = pollUntil(deadline, [&] {
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            ended = true;
            mPid = -1;
            return true;
        }
        return consoleOutput().find("PBX is running...") != std::string::npos;
    });
    return ok && !ended;
}

int PbxProcess::waitExit(std::chrono::milliseconds deadline)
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

int PbxProcess::stop(std::chrono::milliseconds deadline)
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

std::string PbxProcess::consoleOutput() const
{
    std::ifstream file(mFolder / "console.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace Vantrel::e2e
