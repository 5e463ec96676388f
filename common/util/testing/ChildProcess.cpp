#include "common/util/testing/ChildProcess.hpp"

#include "common/util/testing/ChildExit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Vantrel::test {

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& outputPath)
{
    if (args.empty())
        return;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (mPid <= 0 || mReaped)
        return std::nullopt;
    const auto code = waitChildExit(mPid, limit);
    mReaped = code.has_value();
    return code;
}

void ChildProcess::terminate()
{
    if (mPid > 0 && !mReaped)
        ::kill(mPid, SIGTERM);
}

} // namespace Vantrel::test
