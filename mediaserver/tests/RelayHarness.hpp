#pragma once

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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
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

/// Finds `count` consecutive free UDP ports (even first) on this host, so parallel test
/// processes do not fight over relay ports.
inline std::uint16_t freePortBlock(unsigned count, unsigned low = 20000, unsigned high = 32000) {
    std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(low / 2, (high - count) / 2);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto first = static_cast<std::uint16_t>(pick(generator) * 2);
        boost::asio::io_context io;
        std::vector<std::unique_ptr<boost::asio::ip::udp::socket>> probes;
        bool ok = true;
        for (unsigned i = 0; i < count && ok; ++i) {
            auto socket = std::make_unique<boost::asio::ip::udp::socket>(io);
            boost::system::error_code ec;
            socket->open(boost::asio::ip::udp::v6(), ec);
            socket->set_option(boost::asio::ip::v6_only(false), ec);
            socket->bind({boost::asio::ip::make_address("::"), static_cast<std::uint16_t>(first + i)}, ec);
            ok = !ec;
            probes.push_back(std::move(socket));
        }
        if (ok) {
            return first;
        }
    }
    return 0;
}

/// A running relay data path (I/O threads, buffer pool, port pool, manager) on a free
/// block of ports, with a manual clock (or the clock given).
class RelayHarness {
public:
    explicit RelayHarness(unsigned pairs = 16, unsigned ioThreads = 2, const MonotonicClock* ownClock = nullptr) {
        const std::uint16_t first = freePortBlock(pairs * 2);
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
        ports.reset();
        io.reset();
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

    ManualClock clock;
    MediaServerConfig config;
    std::unique_ptr<IoThreadContext> io;
    std::unique_ptr<PortsManager> ports;
    std::unique_ptr<AllocationManager> manager;
};

} // namespace Vantrel::test
