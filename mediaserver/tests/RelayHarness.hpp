#pragma once

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/WaitFor.hpp"

#include "mediaserver/Allocation.hpp"
#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/PortsManager.hpp"
#include "mediaserver/UdpChannel.hpp"
#include "mediaserver/tests/LoopbackPhone.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <poll.h>

namespace Vantrel::test {

/// The I/O back end these tests run on: VT_RELAY_IO_BACKEND ("epoll", "io_uring",
/// "auto"); epoll when unset. A run that asks for io_uring where the system refuses it is
/// skipped as a whole (see BackendEnvironment.cpp).
inline IoBackend testBackend() {
    IoBackend backend = IoBackend::Epoll;
    if (const char* text = std::getenv("VT_RELAY_IO_BACKEND")) {
        (void)parseIoBackend(text, backend);
    }
    return backend;
}

/// A running relay data path (I/O threads, buffer pool, port pool, manager) on a block of
/// ports leased for its life, so parallel test processes do not fight over relay ports:
/// its allocations bind their ports long after the block was chosen. A manual clock (or
/// the clock given).
class RelayHarness {
public:
    explicit RelayHarness(unsigned pairs = 16, unsigned ioThreads = 2, const MonotonicClock* ownClock = nullptr)
        : lease(leaseUdpPortBlockAboveEphemeral(pairs * 2)) {
        const std::uint16_t first = lease.first();
        if (first == 0) {
            ADD_FAILURE() << "no block of " << pairs * 2 << " UDP ports could be leased";
        }
        config.portRangeMin = first;
        config.portRangeMax = static_cast<std::uint16_t>(first + pairs * 2 - 1);
        config.standardRelayBatch = 1;
        config.pageRelayBatch = 1;
        io = std::make_unique<IoThreadContext>(ioThreads, testBackend());
        io->start();
        DataPool::instance().init(io->threadIds(), 64);
        ports = std::make_unique<PortsManager>(io.get(), config);
        manager = std::make_unique<AllocationManager>(config, *ports, ownClock != nullptr ? *ownClock : clock);
    }
    ~RelayHarness() {
        io->stop();
        io->join();
        manager.reset();
        io.reset();  // its last sockets give their pairs back to the pool
        ports.reset();
        DataPool::instance().clear();
    }

    /// Builds one allocation of `type` and hands it out.
    std::shared_ptr<Allocation> handOut(RelayType type = RelayType::StandardRelay) {
        std::map<std::uint32_t, AllocationInfo> out;
        if (!manager->getAllocations(out, type) || out.empty()) {
            return nullptr;
        }
        return manager->findAllocation(out.begin()->first);
    }

    UdpPortLease lease;
    ManualClock clock;
    MediaServerConfig config;
    std::unique_ptr<IoThreadContext> io;
    std::unique_ptr<PortsManager> ports;
    std::unique_ptr<AllocationManager> manager;
};

} // namespace Vantrel::test
