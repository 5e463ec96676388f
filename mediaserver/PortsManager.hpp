#pragma once

#include "mediaserver/MediaServerConfig.hpp"


#include <cstdint>
#include <mutex>
#include <vector>

namespace Vantrel {

class IoThreadContext;

/// Hands out even/odd (RTP/RTCP) port pairs of the relay's range from a rotating cursor,
/// so a pair given back is offered again only after every other pair has been passed.
/// Transport kinds 2 (TCP) and 3 (TLS) use a second table; every other kind is UDP.
/// Thread: any thread; guarded by mMutex. Returns 0 from `allocatePair` when no pair is free.
class PortsManager {
public:
    enum class State : std::uint32_t { Free = 0, Allocated = 1, Reserved = 2 };

    /// `io` carries the allocations' sockets (none in tests of the pool alone).
    PortsManager(IoThreadContext* io, const MediaServerConfig& config);
    ~PortsManager();

    [[nodiscard]] std::uint16_t allocatePair(unsigned transportKind);
    void freePort(unsigned transportKind, std::uint16_t port);

    [[nodiscard]] State state(unsigned transportKind, std::uint16_t port) const;
    [[nodiscard]] std::uint16_t cursor(unsigned transportKind) const;
    [[nodiscard]] IoThreadContext* ioContext() const { return mIo; }

private:
    struct Table {
        std::vector<State> states;
        std::uint16_t cursor = 0;
    };
    Table& table(unsigned transportKind);
    const Table& table(unsigned transportKind) const;
    std::uint16_t advanceCursor(Table& t, std::uint16_t step) const;
    State& at(Table& t, std::uint32_t port) { return t.states[port - mLowest]; }

    mutable std::recursive_mutex mMutex;
    Table mUdp;
    Table mTcp;
    IoThreadContext* const mIo;
    const std::uint16_t mLowest;
    const std::uint16_t mHighest;
};

/// One even/odd pair taken from a PortsManager, given back when the last holder lets go.
/// An allocation and each channel bound on the pair hold it, and a channel lets go only
/// once its socket has closed: a socket can outlive its allocation (an I/O thread still
/// serving it, an io_uring receive not yet ended), and a pair offered again while it is
/// still bound gives the next allocation a port it cannot bind.
/// Thread: any thread; the pool's lock guards the return.
class PortPair {
public:
    PortPair(PortsManager& ports, unsigned transportKind, std::uint16_t port)
        : mPorts(ports), mTransportKind(transportKind), mPort(port) {}
    ~PortPair() { mPorts.freePort(mTransportKind, mPort); }
    PortPair(const PortPair&) = delete;
    PortPair& operator=(const PortPair&) = delete;

    [[nodiscard]] std::uint16_t port() const { return mPort; }

private:
    PortsManager& mPorts;
    const unsigned mTransportKind;
    const std::uint16_t mPort;
};

} // namespace Vantrel
