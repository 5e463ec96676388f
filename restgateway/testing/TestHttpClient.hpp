#pragma once

#include "restgateway/netlib/Settings.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::test {

/// Server settings for loopback tests: 127.0.0.1, a free port, two workers.
std::shared_ptr<netlib::Settings> loopbackServerSettings();

/// A parsed reply as the client saw it on the wire.
struct HttpReply {
    int status = 0; ///< 0 when the connection closed without a reply
    std::vector<std::pair<std::string, std::string>> headers; ///< in wire order
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool hasHeader(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> headerNames() const;
};

/// A blocking loopback client over plain TCP or TLS that sends raw bytes in
/// pieces and reads until the server closes, within a deadline.
class TestHttpClient {
public:
    /// `maxTlsVersion` (an OpenSSL version constant) caps what the client offers; 0 leaves it open.
    explicit TestHttpClient(std::uint16_t port, std::string sourceAddress = "127.0.0.1", bool tls = false,
                            int maxTlsVersion = 0);
    ~TestHttpClient();

    TestHttpClient(const TestHttpClient&) = delete;
    TestHttpClient& operator=(const TestHttpClient&) = delete;

    [[nodiscard]] bool connected() const { return mFd >= 0 && mError.empty(); }
    [[nodiscard]] const std::string& error() const { return mError; }
    /// Negotiated TLS version text ("TLSv1.3"), empty for plain connections.
    [[nodiscard]] std::string tlsVersion() const;
    [[nodiscard]] bool tlsCompressionUsed() const;

    bool send(const std::string& bytes);
    /// Half-closes the sending side, as a client that leaves mid-request.
    void shutdownSend();
    /// Reads until the server closes or the deadline passes; `timedOut` says which.
    HttpReply readReply(std::chrono::milliseconds deadline, bool* timedOut = nullptr);

    static HttpReply parse(const std::string& raw);
    /// Connects, sends the request whole and reads the reply.
    static HttpReply exchange(std::uint16_t port, const std::string& request,
                              const std::string& source = "127.0.0.1", bool tls = false);

private:
    int mFd = -1;
    void* mSslCtx = nullptr;
    void* mSsl = nullptr;
    std::string mError;
};

} // namespace Vantrel::test
