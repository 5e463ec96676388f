#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::platform {

/// Service states; the values are those of the service status record.
enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

[[nodiscard]] const char* toString(ServiceState state);

/// Controls a service accepts, as a bit set.
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptPauseContinue = 2;
inline constexpr std::uint32_t kAcceptShutdown = 4;

/// The status record a service reports on every state change.
struct ServiceStatus {
    std::uint32_t serviceType = 16;   // own process
    ServiceState currentState = ServiceState::StartPending;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

/// Receives the status reports of the one service of the process.
/// Thread: called from the service's control and start threads; implementations guard themselves.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    /// Returns false when the report could not be delivered; callers do not retry.
    virtual bool report(const std::string& serviceName, const ServiceStatus& status) = 0;
};

/// Drops every report: used when no service manager watches the process.
class NullStatusSink final : public StatusSink {
public:
    bool report(const std::string&, const ServiceStatus&) override { return true; }
};

/// Sends reports as datagrams of the systemd notify protocol (READY=1, STOPPING=1,
/// STATUS=..., ERRNO=...) to the socket named at construction; an address that starts
/// with "@" is in the abstract namespace.
/// Thread: any thread; each report is one sendto on a socket opened per call.
class NotifyStatusSink final : public StatusSink {
public:
    explicit NotifyStatusSink(std::string socketPath);
    bool report(const std::string& serviceName, const ServiceStatus& status) override;

    /// The datagram a status turns into.
    [[nodiscard]] static std::string message(const std::string& serviceName, const ServiceStatus& status);

private:
    std::string mSocketPath;
};

/// The sink for this process: the notify socket when NOTIFY_SOCKET is set, else none.
[[nodiscard]] std::shared_ptr<StatusSink> makeDefaultStatusSink();

} // namespace Vantrel::platform
