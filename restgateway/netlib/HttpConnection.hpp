#pragma once

#include "restgateway/netlib/Connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace netlib::detail {

/// Limits one connection works under.
struct ConnectionLimits {
    std::chrono::milliseconds headTimeout{10000}; ///< TLS handshake plus request head
    std::size_t bodyLimit = 1024 * 1024;
    std::uint32_t headerLimit = 16 * 1024;
};

/// How a connection ends a request head it could not read: with a refusal
/// (status and body text) or, when `status` is 0, by closing without a reply.
struct HeadRefusal {
    int status = 0;
    const char* text = nullptr;
};
/// The refusal for a failed head read (`ec` set, other than would-block).
[[nodiscard]] HeadRefusal refusalFor(const boost::beast::error_code& ec);
/// A complete reply with "Connection: close" and the length of `text`.
[[nodiscard]] std::string refusalReply(int status, const char* text);
/// The client's address as requests carry it: address, ":" and port.
[[nodiscard]] std::string endpointText(const boost::asio::ip::tcp::endpoint& remote);
/// The parsed head as the listener receives it.
[[nodiscard]] RequestHead makeRequestHead(
    const std::string& source,
    const boost::beast::http::request_parser<boost::beast::http::string_body>& parser);

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/// One client connection over a TLS stream: reads one request head
/// (answering malformed or oversized heads itself), then the body when the
/// listener asks, then writes one reply and closes. Plain connections are
/// PlainConnection.
/// Thread: every stream operation runs on the connection's strand.
template <typename Stream>
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    using IoPtr = std::shared_ptr<boost::asio::io_context>;

    /// The connection keeps `io` alive: a session may hold it after the server
    /// has stopped. `peer` is the client's address as the accept reported it.
    HttpConnection(IoPtr io, boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                   boost::asio::ssl::context& tls, ConnectionListener& listener, ConnectionLimits limits);

    void start();

    [[nodiscard]] bool isOpen() const override { return mOpen.load(); }
    void readBody(BodyCallback callback) override;
    void sendAndClose(std::string reply) override;
    void abort() override;

private:
    void readHead();
    void onHead(boost::beast::error_code ec);
    void finish();
    void closeSocket();
    void refuse(int status, const char* body);
    /// Runs the work on the strand (at once when already on it) unless the
    /// server's I/O has ended for good.
    template <typename F>
    void runOnStrand(F&& work);

    IoPtr mIo; // first: destroyed after the stream that uses it
    Stream mStream;
    ConnectionListener& mListener;
    ConnectionLimits mLimits;
    boost::beast::flat_buffer mBuffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> mParser;
    std::string mSource;
    std::shared_ptr<std::string> mReply;
    std::atomic<bool> mOpen{true};
    bool mWriting = false;
    bool mReadPending = false; // a stream allows one read at a time
};

} // namespace netlib::detail
