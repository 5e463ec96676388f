#include "common/util/testing/ChildExit.hpp"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vantrel::test {

std::optional<int> waitChildExit(pid_t pid, std::chrono::milliseconds limit)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        const auto end = std::chrono::steady_clock::now() + limit;
        pollfd watch{fd, POLLIN, 0};
        int ready = 0;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            ready = ::poll(&watch, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
        if (ready != 1)
            return std::nullopt;
    }
    // Ended (the pidfd is readable), or already a zombie that pidfd_open still names.
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, fd >= 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped != pid)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace Vantrel::test
