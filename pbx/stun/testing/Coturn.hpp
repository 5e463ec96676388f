#pragma once
// coturn from Debian answering STUN binding requests on loopback, for the tests of every
// program that asks a STUN server (the test command installs it).
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "sip/transport/Stun.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace VantPBX::test {

using namespace std::chrono_literals;

/// Whether a STUN server answers a binding request on 127.0.0.1:`port` within `bound`. The
/// request goes again every 250 ms (UDP may lose it or the answer); `giveUp` ends the wait
/// early. Only an answer from that port counts (the socket is connected to it).
inline bool answersBinding(std::uint16_t port, std::chrono::milliseconds bound, const std::function<bool()>& giveUp)
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket probe(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    boost::system::error_code ec;
    probe.connect(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return false;
    const std::string request = sip::stun::bindingRequest("coturn-probe");
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until && !giveUp()) {
        (void)probe.send(boost::asio::buffer(request), 0, ec);   // refused (no one there yet): sent again
        pollfd ready{probe.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 250) <= 0 || (ready.revents & POLLIN) == 0)
            continue;
        std::array<char, 1500> answer{};
        const std::size_t length = probe.receive(boost::asio::buffer(answer), 0, ec);
        boost::asio::ip::address mapped;
        std::uint16_t mappedPort = 0;
        if (!ec && sip::stun::mappedAddress(std::string_view(answer.data(), length), mapped, mappedPort))
            return true;
    }
    return false;
}

/// coturn answering binding requests on 127.0.0.1 (UDP), on a port picked by `pickPort`.
/// A port taken meanwhile by another program gives a new try on another port: coturn does
/// not end when it cannot bind, it tries again and again, so being able to bind the port
/// no longer proves it is coturn's; an answer to a binding request does.
class Coturn {
public:
    using PortPicker = std::function<std::uint16_t()>;

    explicit Coturn(const Vantrel::test::TempDir& dir, const PortPicker& pickPort = freeUdpPort)
    {
        for (int attempt = 0; attempt < 5 && mPort == 0; ++attempt) {
            const std::uint16_t port = pickPort();
            if (port == 0)
                continue;
            const std::string name = std::to_string(port);
            const std::string log = dir.file("turnserver" + name + ".log");
            auto process = std::make_unique<Vantrel::test::ChildProcess>(
                std::vector<std::string>{"turnserver", "-n", "--stun-only", "--listening-ip", "127.0.0.1",
                                         "--listening-port", name, "--no-rfc5780", "--no-tls", "--no-dtls",
                                         "--no-cli", "--pidfile", dir.file("turnserver" + name + ".pid"),
                                         "--log-file", "stdout", "--simple-log"},
                log);
            if (!process->started())
                break;
            // Its log tells of a port it cannot bind at once; a loaded machine may take a
            // while to start it, hence the long bound.
            const auto lostThePort = [&] {
                return process->wait(0ms).has_value() || logSays(log, "Cannot bind");
            };
            if (answersBinding(port, 30s, lostThePort)) {
                mPort = port;
                mProcess = std::move(process);
                return;
            }
            process->terminate();
            (void)process->wait(10s);
        }
    }
    ~Coturn()
    {
        if (mProcess) {
            mProcess->terminate();
            (void)mProcess->wait(10s);
        }
    }
    [[nodiscard]] std::uint16_t port() const { return mPort; }

    static std::uint16_t freeUdpPort()
    {
        const auto ports = Vantrel::test::freeUdpPorts(1);
        return ports.empty() ? 0 : ports[0];
    }

private:
    static bool logSays(const std::string& path, const std::string& text)
    {
        std::ifstream in(path);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return content.find(text) != std::string::npos;
    }

    std::uint16_t mPort = 0;
    std::unique_ptr<Vantrel::test::ChildProcess> mProcess;
};

} // namespace VantPBX::test
