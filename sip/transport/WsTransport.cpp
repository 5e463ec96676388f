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

class WsConnectionBase {
public:
    virtual ~WsConnectionBase() = default;
    virtual void start() = 0;
    virtual void write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure) = 0;
    virtual void close() = 0;
    [[nodiscard]] const Tuple& remote() const noexcept { return mRemote; }

protected:
    Tuple mRemote;
};

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
class WsConnection final : public WsConnectionBase, public std::enable_shared_from_this<WsConnection<Stream>> {
public:
    template <class... Args>
    WsConnection(WsTransport& owner, std::uint64_t id, Args&&... args)
        : mOwner(owner), mWs(std::forward<Args>(args)...)
    {
        boost::system::error_code ec;
        const auto endpoint = beast::get_lowest_layer(mWs).socket().remote_endpoint(ec);
        mRemote = Tuple{endpoint.address(), endpoint.port(), owner.local().transport, owner.id(), id};
        mWs.read_message_max(owner.settings().maxMessageSize);
    }

    void start() override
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

    void write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure) override
    {
        mQueue.push_back(Pending{std::move(bytes), std::move(onFailure)});
        if (mOpen && mQueue.size() == 1)
            writeNext();
    }

    void close() override
    {
        if (mClosed)
            return;
        mClosed = true;
        boost::system::error_code ec;
        beast::get_lowest_layer(mWs).socket().close(ec);
        for (auto& pending : mQueue)
            if (pending.onFailure)
                pending.onFailure();
        mQueue.clear();
        mOwner.onClosed(mRemote.connectionId, mRemote);
    }

private:
    struct Pending {
        std::shared_ptr<const std::string> bytes;
        Transport::FailureHandler onFailure;
    };

    void acceptWebSocket()
    {
        // RFC 7118 section 4.1: the server answers with the "sip" subprotocol.
        mWs.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::sec_websocket_protocol, "sip"); }));
        auto self = this->shared_from_this();
        mWs.async_accept([self](const boost::system::error_code& ec) {
            if (ec)
                return self->fail("WebSocket handshake", ec);
            self->mOpen = true;
            self->mWs.text(true);
            self->read();
            if (!self->mQueue.empty())
                self->writeNext();
        });
    }

    void fail(const char* what, const boost::system::error_code& ec)
    {
        if (ec != asio::error::operation_aborted && ec != websocket::error::closed)
            SIP_DEBUG(what << " on " << mRemote.toString() << ": " << ec.message());
        close();
    }

    void read()
    {
        auto self = this->shared_from_this();
        mWs.async_read(mInput, [self](const boost::system::error_code& ec, std::size_t) {
            if (self->mClosed)
                return;
            if (ec)
                return self->fail("read", ec);   // includes messages above the size limit
            auto bytes = std::make_shared<const std::string>(beast::buffers_to_string(self->mInput.data()));
            self->mInput.consume(self->mInput.size());
            // A lone CRLF pair is a keep-alive; anything else is one SIP message.
            if (*bytes != "\r\n\r\n" && *bytes != "\r\n")
                self->mOwner.onMessage(std::move(bytes), self->mRemote);
            if (!self->mClosed)
                self->read();
        });
    }

    void writeNext()
    {
        auto self = this->shared_from_this();
        mWs.async_write(asio::buffer(*mQueue.front().bytes), [self](const boost::system::error_code& ec, std::size_t) {
            if (self->mClosed)
                return;
            if (ec)
                return self->fail("write", ec);
            self->mQueue.pop_front();
            if (!self->mQueue.empty())
                self->writeNext();
        });
    }

    WsTransport& mOwner;
    Stream mWs;
    beast::flat_buffer mInput;
    std::deque<Pending> mQueue;
    bool mOpen = false;
    bool mClosed = false;
};

} // namespace

WsTransport::WsTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                         const TransportHooks& hooks, std::uint32_t id)
    : Transport(std::move(settings), sink, hooks), mAcceptor(io)
{
    mLocal.transport = mSettings.type;
    mLocal.transportId = id;
}

WsTransport::~WsTransport() = default;

TransportResult WsTransport::open()
{
    boost::system::error_code ec;
    if (mSettings.type == TransportType::Wss) {
        mTls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        mTls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1);
        if (!mSettings.privateKeyPassword.empty()) {
            const std::string password = mSettings.privateKeyPassword;
            mTls->set_password_callback([password](std::size_t, asio::ssl::context::password_purpose) { return password; });
        }
        mTls->use_certificate_chain_file(mSettings.certificateFile, ec);
        if (!ec)
            mTls->use_private_key_file(mSettings.privateKeyFile, asio::ssl::context::pem, ec);
        if (ec) {
            SIP_WARNING("WSS set-up for " << mSettings.domain << " failed: " << ec.message());
            return TransportResult::TlsSetupFailed;
        }
    } else if (mSettings.type != TransportType::Ws) {
        return TransportResult::InvalidSettings;
    }
    const auto address = asio::ip::make_address(mSettings.address, ec);
    if (ec)
        return TransportResult::InvalidSettings;
    const tcp::endpoint endpoint(address, mSettings.port);
    mAcceptor.open(endpoint.protocol(), ec);
    if (!ec)
        mAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && address.is_v6())
        mAcceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        mAcceptor.bind(endpoint, ec);
    if (!ec)
        mAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        SIP_WARNING(transportName(mSettings.type) << " bind to " << mSettings.address << ":" << mSettings.port
                                                 << " failed: " << ec.message());
        mAcceptor.close(ec);
        return TransportResult::BindFailed;
    }
    mLocal.address = address;
    mLocal.port = mAcceptor.local_endpoint(ec).port();
    accept();
    return TransportResult::Ok;
}

void WsTransport::accept()
{
    auto self = shared_from_this();
    mAcceptor.async_accept([self](const boost::system::error_code& ec, tcp::socket socket) {
        if (self->mClosed || ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            if (self->mConnections.size() >= self->mSettings.maxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                const std::uint64_t id = ++self->mLastConnectionId;
                std::shared_ptr<WsConnectionBase> connection;
                if (self->mTls)
                    connection = std::make_shared<WsConnection<SecureStream>>(*self, id, std::move(socket), *self->mTls);
                else
                    connection = std::make_shared<WsConnection<PlainStream>>(*self, id, std::move(socket));
                self->mConnections.emplace(id, connection);
                connection->start();
            }
        }
        self->accept();
    });
}

TransportResult WsTransport::send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                  FailureHandler onFailure)
{
    if (bytes->size() > mSettings.maxMessageSize)
        return TransportResult::TooLarge;
    auto it = mConnections.find(destination.connectionId);
    if (it == mConnections.end())
        it = std::find_if(mConnections.begin(), mConnections.end(), [&](const auto& entry) {
            return entry.second->remote().address == destination.address && entry.second->remote().port == destination.port;
        });
    if (it == mConnections.end())
        return TransportResult::NoConnection;
    it->second->write(std::move(bytes), std::move(onFailure));
    return TransportResult::Ok;
}

void WsTransport::close()
{
    mClosed = true;
    boost::system::error_code ec;
    mAcceptor.close(ec);
    auto connections = std::move(mConnections);
    mConnections.clear();
    for (auto& [id, connection] : connections)
        connection->close();
}

void WsTransport::onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source)
{
    mSink.onMessageBytes(std::move(bytes), true, source, mLocal);
}

void WsTransport::onClosed(std::uint64_t connectionId, const Tuple& remote)
{
    if (mConnections.erase(connectionId) > 0)
        mSink.onConnectionClosed(remote);
}

} // namespace sip
