#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::rpc::tests {

/// A ServerRestart that must leave a service on the port it listens on.
struct RestartCase {
    const char* what;
    std::uint32_t port;
    std::uint32_t retCode;
    std::string description;
    bool refused;   // answered 1040001: nothing saved, nothing reloaded
};

/// The restarts a service must survive where it is: a port number above 65535 (which a
/// listener would take modulo 65536) and a port another program listens on, held here
/// for as long as the object lives.
/// Thread: the test's.
class RestartCases {
public:
    RestartCases() : mTaken(mIo, {boost::asio::ip::address_v4::any(), 0})
    {
        mCases = {
            {"no port number", 70000, 1040001, R"({"err_code":1040001,"msg":"Parameter incorrect"})", true},
            {"a port another program listens on", mTaken.local_endpoint().port(), 0, "", false},
        };
    }

    [[nodiscard]] const std::vector<RestartCase>& cases() const noexcept { return mCases; }

private:
    boost::asio::io_context mIo;
    boost::asio::ip::tcp::acceptor mTaken;
    std::vector<RestartCase> mCases;
};

} // namespace Vantrel::rpc::tests
