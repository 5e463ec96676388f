#include "sip/transport/WsTransport.hpp"

#include "sip/util/Log.hpp"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <type_traits>

namespace sip {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
class WsConnection final : public ConnectionBase, public std::enable_shared_from_this<WsConnection<Stream>> {
public:
    template <class... Args>
    WsConnection(ListeningTransport& owner, std::uint64_t id, Args&&... args)
        : ConnectionBase(owner, id), mWs(std::forward<Args>(args)...)
    {
        boost::system::error_code ec;
        const auto endpoint = beast::get_lowest_layer(mWs).socket().remote_endpoint(ec);
        mRemote.address = endpoint.address();
        mRemote.port = endpoint.port();
        mLocalAddress = beast::get_lowest_layer(mWs).socket().local_endpoint(ec).address();
        mWs.read_message_max(owner.settings().maxMessageSize);
    }

    void start(const tcp::endpoint*) override
    {
        auto self = this->shared_from_this();
        if constexpr (std::is_same_v<Stream, SecureStream>) {
            mWs.next_layer().async_handshake(asio::ssl::stream_base::server, [self](const boost::system::error_code& ec) {
                if (ec)
                    return self->fail("TLS handshake", ec);
                self->acceptWebSocket();
            });
        } else {
            acceptWebSocket();
        }
    }

private:
    void closeSocket() override
    {
        boost::system::error_code ec;
        beast::get_lowest_layer(mWs).socket().close(ec);
    }

    void acceptWebSocket()
    {
        // RFC 7118 section 4.1: the server answers with the "sip" subprotocol.
        mWs.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::sec_websocket_protocol, "sip"); }));
        auto self = this->shared_from_this();
        mWs.async_accept([self](const boost::system::error_code& ec) {
            if (ec)
                return self->fail("WebSocket handshake", ec);
            self->mWs.text(true);
            self->read();
            self->ready();
        });
    }

    void read()
    {
        auto self = this->shared_from_this();
        mWs.async_read(mInput, [self](const boost::system::error_code& ec, std::size_t) {
            if (self->closed())
                return;
            if (ec)
                return self->fail("read", ec);   // includes messages above the size limit
            self->touch();
            auto bytes = std::make_shared<const std::string>(beast::buffers_to_string(self->mInput.data()));
            self->mInput.consume(self->mInput.size());
            // A lone CRLF pair is a keep-alive; anything else is one SIP message.
            if (*bytes == "\r\n")
                self->mOwner.onPong(self->mRemote);
            else if (*bytes != "\r\n\r\n")
                self->mOwner.onMessage(std::move(bytes), self->mRemote, true, self->mLocalAddress);
            if (!self->closed())
                self->read();
        });
    }

    void writeFront() override
    {
        auto self = this->shared_from_this();
        mWs.async_write(asio::buffer(front()), [self](const boost::system::error_code& ec, std::size_t) {
            if (self->closed())
                return;
            if (ec)
                return self->fail("write", ec);
            self->written();
        });
    }

    Stream mWs;
    beast::flat_buffer mInput;
};

} // namespace

WsTransport::WsTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                         const TransportHooks& hooks, std::uint32_t id)
    : ListeningTransport(io, std::move(settings), sink, hooks, id)
{
}

TransportResult WsTransport::setUp()
{
    if (mSettings.type == TransportType::Wss)
        return makeServerTls(mTls);
    return mSettings.type == TransportType::Ws ? TransportResult::Ok : TransportResult::InvalidSettings;
}

std::shared_ptr<ConnectionBase> WsTransport::makeConnection(tcp::socket socket, std::uint64_t id, const Tuple*)
{
    if (mTls)
        return std::make_shared<WsConnection<SecureStream>>(*this, id, std::move(socket), *mTls);
    return std::make_shared<WsConnection<PlainStream>>(*this, id, std::move(socket));
}

} // namespace sip
