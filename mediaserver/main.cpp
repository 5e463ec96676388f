#include "mediaserver/VantMediaServer.hpp"

#include <csignal>
#include <cstring>
#include <iostream>

#include <sys/resource.h>

namespace {

/// Each relay allocation holds four sockets; lift the descriptor limit to what is allowed.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--console") != 0) {
        std::cout << "Parameters:\n --console  to run the media relay in the foreground.\n";
        return argc < 2 ? 0 : 1;
    }
    raiseDescriptorLimit();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Vantrel::VantMediaServer server("", true);
    if (server.run() != 0) {
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop(true);
    return 0;
}
