#pragma once

#include <string_view>

namespace VantPBX {

/// What the management RPC handlers need of the PBX runner: the caller check, its state,
/// service control and the reloads they post. The runner implements it; tests may too.
/// Thread: called from the RPC dispatcher thread; implementations lock for themselves.
class RunnerControl {
public:
    virtual ~RunnerControl() = default;

    /// The caller check of every handler (the peer text gRPC reports).
    [[nodiscard]] virtual bool isAllowedPeer(std::string_view peer) const = 0;
    /// 0..9999, drawn anew at every start.
    [[nodiscard]] virtual int lifeId() const = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    [[nodiscard]] virtual bool isRestarting() const = 0;
    /// Stops the PBX when it runs (the RPC server serves on) and starts it again; returns
    /// when the start has ended, whatever its outcome.
    virtual void restart() = 0;
    /// Stops the PBX; with all false the RPC server serves on.
    virtual void shutdown(bool all) = 0;
    /// Posts the reload of tenants, domains and stored transports to the dialog layer.
    virtual void reloadTransportsAndDomains() = 0;
};

} // namespace VantPBX
