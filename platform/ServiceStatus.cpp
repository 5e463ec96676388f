#include "platform/ServiceStatus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Vantrel::platform {

const char* toString(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped: return "STOPPED";
    case ServiceState::StartPending: return "START_PENDING";
    case ServiceState::StopPending: return "STOP_PENDING";
    case ServiceState::Running: return "RUNNING";
    case ServiceState::ContinuePending: return "CONTINUE_PENDING";
    case ServiceState::PausePending: return "PAUSE_PENDING";
    case ServiceState::Paused: return "PAUSED";
    }
    return "UNKNOWN";
}

NotifyStatusSink::NotifyStatusSink(std::string socketPath) : mSocketPath(std::move(socketPath)) {}

std::string NotifyStatusSink::message(const std::string& serviceName, const ServiceStatus& status)
{
    std::string text;
    switch (status.currentState) {
    case ServiceState::Running: text += "READY=1\n"; break;
    case ServiceState::StopPending: text += "STOPPING=1\n"; break;
    case ServiceState::ContinuePending:
    case ServiceState::PausePending:
    case ServiceState::Paused:
    case ServiceState::StartPending:
    case ServiceState::Stopped: break;
    }
    text += "STATUS=" + serviceName + " " + toString(status.currentState);
    if (status.checkPoint != 0) {
        text += " (check point " + std::to_string(status.checkPoint) + ")";
    }
    text += "\n";
    if (status.currentState == ServiceState::Stopped && status.win32ExitCode != 0) {
        text += "ERRNO=" + std::to_string(status.win32ExitCode) + "\n";
    }
    return text;
}

bool NotifyStatusSink::report(const std::string& serviceName, const ServiceStatus& status)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (mSocketPath.size() < 2 || mSocketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, mSocketPath.data(), mSocketPath.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + mSocketPath.size());
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    } else {
        ++length;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const auto text = message(serviceName, status);
    const auto sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
    return sent == static_cast<ssize_t>(text.size());
}

std::shared_ptr<StatusSink> makeDefaultStatusSink()
{
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (socketPath != nullptr && socketPath[0] != '\0') {
        return std::make_shared<NotifyStatusSink>(socketPath);
    }
    return std::make_shared<NullStatusSink>();
}

} // namespace Vantrel::platform
