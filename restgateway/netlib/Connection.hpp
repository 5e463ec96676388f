#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace netlib {

/// The request line and header block of one request, as parsed off the wire.
struct RequestHead {
    std::string source; ///< client address, ":" and port
    std::string method; ///< as sent
    std::string target; ///< request target, path and query
    std::vector<std::pair<std::string, std::string>> headers;
};

/// One accepted client connection carrying exactly one request. The HTTP layer
/// reads the head, hands it up, reads the body on request and writes one reply,
/// after which the connection closes.
/// Thread: any thread; each connection orders its own operations (TLS ones on
/// their strand, plain ones under their lock).
class Connection {
public:
    using BodyCallback = std::function<void(bool ok, std::string body)>;

    virtual ~Connection() = default;

    /// False once a reply went out or the socket failed or closed.
    [[nodiscard]] virtual bool isOpen() const = 0;
    /// Reads the rest of the body; `ok` is false on a read error, a closed
    /// socket or a body over the limit (which is answered 413 here).
    virtual void readBody(BodyCallback callback) = 0;
    /// Writes the complete reply bytes, then closes the connection.
    virtual void sendAndClose(std::string reply) = 0;
    /// Closes the socket without a reply (server stop).
    virtual void abort() = 0;
};

/// Receives each request head that a connection has parsed.
class ConnectionListener {
public:
    virtual ~ConnectionListener() = default;
    virtual void onRequestHead(const std::shared_ptr<Connection>& connection, RequestHead head) = 0;
};

} // namespace netlib
