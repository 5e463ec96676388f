#include "sip/transport/StreamTransport.hpp"

#include "sip/message/MessageParser.hpp"
#include "sip/transport/StreamConnection.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <type_traits>

namespace sip {

namespace asio = boost::asio;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

namespace {

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

/// Reads, frames and writes for one socket type.
template <class Socket>
class StreamConnection final : public StreamConnectionBase, public std::enable_shared_from_this<StreamConnection<Socket>> {
public:
    template <class... Args>
    StreamConnection(StreamTransport& owner, std::uint64_t id, bool outgoing, Args&&... args)
        : mOwner(owner), mSocket(std::forward<Args>(args)...), mOutgoing(outgoing)
    {
        mRemote.transport = owner.local().transport;
        mRemote.transportId = owner.id();
        mRemote.connectionId = id;
    }

    void setRemote(const tcp::endpoint& endpoint)
    {
        mRemote.address = endpoint.address();
        mRemote.port = endpoint.port();
    }

    void start(const tcp::endpoint* connectTo) override
    {
        auto self = this->shared_from_this();
        if (connectTo) {
            setRemote(*connectTo);
            lowest(mSocket).async_connect(*connectTo, [self](const boost::system::error_code& ec) {
                if (ec)
                    return self->fail("connect", ec);
                self->handshake();
            });
            return;
        }
        boost::system::error_code ec;
        setRemote(lowest(mSocket).remote_endpoint(ec));
        handshake();
    }

    void write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure) override
    {
        mQueue.push_back(Pending{std::move(bytes), std::move(onFailure)});
        if (mReady && mQueue.size() == 1)
            writeNext();
    }

    void close() override
    {
        if (mClosed)
            return;
        mClosed = true;
        boost::system::error_code ec;
        lowest(mSocket).close(ec);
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

    void handshake()
    {
        if constexpr (std::is_same_v<Socket, TlsStream>) {
            auto self = this->shared_from_this();
            mSocket.async_handshake(mOutgoing ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
                                    [self](const boost::system::error_code& ec) {
                                        if (ec)
                                            return self->fail("TLS handshake", ec);
                                        self->ready();
                                    });
        } else {
            ready();
        }
    }

    void ready()
    {
        mReady = true;
        read();
        if (!mQueue.empty())
            writeNext();
    }

    void fail(const char* what, const boost::system::error_code& ec)
    {
        if (ec != asio::error::operation_aborted && ec != asio::error::eof)
            SIP_DEBUG(what << " on " << mRemote.toString() << ": " << ec.message());
        close();
    }

    void read()
    {
        auto self = this->shared_from_this();
        mSocket.async_read_some(asio::buffer(mChunk), [self](const boost::system::error_code& ec, std::size_t size) {
            if (self->mClosed)
                return;
            if (ec)
                return self->fail("read", ec);
            self->mInput.append(self->mChunk.data(), size);
            if (!self->drain())
                return;
            self->read();
        });
    }

    /// Takes every complete message off the input; false when the connection was closed.
    bool drain()
    {
        const std::size_t limit = mOwner.settings().maxMessageSize;
        while (!mInput.empty()) {
            const FrameResult frame = MessageParser::frame(mInput, limit);
            switch (frame.kind) {
            case FrameResult::Kind::Incomplete:
                return true;
            case FrameResult::Kind::KeepAlive:
                if (frame.length >= 4)
                    write(std::make_shared<const std::string>("\r\n"), nullptr);
                mInput.erase(0, frame.length);
                break;
            case FrameResult::Kind::Message:
                mOwner.onMessage(std::make_shared<const std::string>(mInput, 0, frame.length), mRemote);
                if (mClosed)
                    return false;
                mInput.erase(0, frame.length);
                break;
            case FrameResult::Kind::TooLarge:
            case FrameResult::Kind::Garbage:
                // No way to find the next message boundary: give the connection up.
                SIP_INFO("closing " << mRemote.toString() << ": unframable input");
                close();
                return false;
            }
        }
        return true;
    }

    void writeNext()
    {
        auto self = this->shared_from_this();
        const auto& bytes = mQueue.front().bytes;
        asio::async_write(mSocket, asio::buffer(*bytes), [self](const boost::system::error_code& ec, std::size_t) {
            if (self->mClosed)
                return;
            if (ec)
                return self->fail("write", ec);
            self->mQueue.pop_front();
            if (!self->mQueue.empty())
                self->writeNext();
        });
    }

    StreamTransport& mOwner;
    Socket mSocket;
    bool mOutgoing;
    bool mReady = false;
    bool mClosed = false;
    std::array<char, 8192> mChunk{};
    std::string mInput;
    std::deque<Pending> mQueue;
};

asio::ssl::verify_mode verifyMode(TlsVerifyMode mode)
{
    switch (mode) {
    case TlsVerifyMode::Optional: return asio::ssl::verify_peer;
    case TlsVerifyMode::Required: return asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert;
    default: return asio::ssl::verify_none;
    }
}

} // namespace

StreamTransport::StreamTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                                 const TransportHooks& hooks, std::uint32_t id)
    : Transport(std::move(settings), sink, hooks), mIo(io), mAcceptor(io)
{
    mLocal.transport = mSettings.type;
    mLocal.transportId = id;
}

StreamTransport::~StreamTransport() = default;

TransportResult StreamTransport::setUpTls()
{
    boost::system::error_code ec;
    mServerTls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    mServerTls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
    // No TLS 1.3 session tickets: SIP connections are long-lived and some peers read a
    // ticket record as a failed read.
    SSL_CTX_set_num_tickets(mServerTls->native_handle(), 0);
    if (!mSettings.privateKeyPassword.empty()) {
        const std::string password = mSettings.privateKeyPassword;
        mServerTls->set_password_callback([password](std::size_t, asio::ssl::context::password_purpose) { return password; });
    }
    mServerTls->use_certificate_chain_file(mSettings.certificateFile, ec);
    if (!ec)
        mServerTls->use_private_key_file(mSettings.privateKeyFile, asio::ssl::context::pem, ec);
    if (!ec && !mSettings.caFile.empty())
        mServerTls->load_verify_file(mSettings.caFile, ec);
    if (!ec)
        mServerTls->set_verify_mode(verifyMode(mSettings.verifyClients), ec);
    if (ec) {
        SIP_WARNING("TLS set-up for " << mSettings.domain << " failed: " << ec.message());
        return TransportResult::TlsSetupFailed;
    }
    mClientTls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    if (!mSettings.caFile.empty())
        mClientTls->load_verify_file(mSettings.caFile, ec);
    else
        mClientTls->set_default_verify_paths(ec);
    // The client side presents the same certificate (mutual TLS between servers).
    if (!mSettings.certificateFile.empty()) {
        mClientTls->use_certificate_chain_file(mSettings.certificateFile, ec);
        mClientTls->use_private_key_file(mSettings.privateKeyFile, asio::ssl::context::pem, ec);
    }
    mClientTls->set_verify_mode(mSettings.verifyServers ? asio::ssl::verify_peer : asio::ssl::verify_none, ec);
    return TransportResult::Ok;
}

TransportResult StreamTransport::open()
{
    if (mSettings.type == TransportType::Tls) {
        if (const auto r = setUpTls(); r != TransportResult::Ok)
            return r;
    } else if (mSettings.type != TransportType::Tcp) {
        return TransportResult::InvalidSettings;
    }
    boost::system::error_code ec;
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

std::shared_ptr<StreamConnectionBase> StreamTransport::makeConnection(tcp::socket socket, bool outgoing)
{
    const std::uint64_t id = nextConnectionId();
    std::shared_ptr<StreamConnectionBase> connection;
    if (mSettings.type == TransportType::Tls) {
        auto& context = outgoing ? *mClientTls : *mServerTls;
        auto tls = std::make_shared<StreamConnection<TlsStream>>(*this, id, outgoing, std::move(socket), context);
        connection = tls;
    } else {
        connection = std::make_shared<StreamConnection<tcp::socket>>(*this, id, outgoing, std::move(socket));
    }
    mConnections.emplace(id, connection);
    return connection;
}

void StreamTransport::accept()
{
    auto self = shared_from_this();
    mAcceptor.async_accept([self](const boost::system::error_code& ec, tcp::socket socket) {
        if (self->mClosed || ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            if (self->mConnections.size() >= self->mSettings.maxConnections) {
                SIP_WARNING("refusing a connection on " << self->mLocal.toString() << ": limit of "
                                                        << self->mSettings.maxConnections << " reached");
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                self->makeConnection(std::move(socket), false)->start(nullptr);
            }
        }
        self->accept();
    });
}

TransportResult StreamTransport::send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                      FailureHandler onFailure)
{
    if (bytes->size() > mSettings.maxMessageSize)
        return TransportResult::TooLarge;
    if (destination.connectionId != 0) {
        const auto it = mConnections.find(destination.connectionId);
        if (it != mConnections.end()) {
            it->second->write(std::move(bytes), std::move(onFailure));
            return TransportResult::Ok;
        }
    }
    for (auto& [id, connection] : mConnections) {
        if (connection->remote().sameAddress(Tuple{destination.address, destination.port, mSettings.type, 0, 0})) {
            connection->write(std::move(bytes), std::move(onFailure));
            return TransportResult::Ok;
        }
    }
    if (mConnections.size() >= mSettings.maxConnections)
        return TransportResult::NoConnection;
    auto connection = makeConnection(tcp::socket(mIo), true);
    connection->write(std::move(bytes), std::move(onFailure));
    const tcp::endpoint endpoint(destination.address, destination.port);
    connection->start(&endpoint);
    return TransportResult::Ok;
}

void StreamTransport::close()
{
    mClosed = true;
    boost::system::error_code ec;
    mAcceptor.close(ec);
    auto connections = std::move(mConnections);
    mConnections.clear();
    for (auto& [id, connection] : connections)
        connection->close();
}

void StreamTransport::onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source)
{
    mSink.onMessageBytes(std::move(bytes), false, source, mLocal);
}

void StreamTransport::onClosed(std::uint64_t connectionId, const Tuple& remote)
{
    if (mConnections.erase(connectionId) > 0)
        mSink.onConnectionClosed(remote);
}

} // namespace sip
