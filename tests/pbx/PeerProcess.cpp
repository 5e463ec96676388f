#include "tests/pbx/PeerProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace Vantrel::e2e {

PeerProcess::PeerProcess(const std::vector<std::string>& args, std::string outputPath)
    : mOutputPath(std::move(outputPath))
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, mOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    mStdin = pipeFds[1];
}

PeerProcess::~PeerProcess()
{
    stop(std::chrono::seconds(5));
    if (mStdin >= 0)
        ::close(mStdin);
}

bool PeerProcess::running()
{
    if (mPid <= 0)
        return false;
    int status = 0;
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
    }
    return true;
}

void PeerProcess::send(const std::string& line)
{
    if (mStdin < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(mStdin, text.data(), text.size());
}

std::string PeerProcess::output() const
{
    std::ifstream in(mOutputPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PeerProcess::stop(std::chrono::milliseconds deadline)
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (!running())
            return;
        ::poll(nullptr, 0, 20);
    }
    ::kill(mPid, SIGKILL);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
}

} // namespace Vantrel::e2e
