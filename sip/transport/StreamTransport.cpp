#include "sip/transport/StreamTransport.hpp"

#include "sip/message/MessageParser.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <deque>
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
class StreamConnection final : public ConnectionBase, public std::enable_shared_from_this<StreamConnection<Socket>> {
public:
    template <class... Args>
    StreamConnection(ListeningTransport& owner, std::uint64_t id, bool outgoing, Args&&... args)
        : ConnectionBase(owner, id), mSocket(std::forward<Args>(args)...), mOutgoing(outgoing)
    {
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
                boost::system::error_code ignored;
                self->mLocalAddress = lowest(self->mSocket).local_endpoint(ignored).address();
                self->handshake();
            });
            return;
        }
        boost::system::error_code ec;
        setRemote(lowest(mSocket).remote_endpoint(ec));
        mLocalAddress = lowest(mSocket).local_endpoint(ec).address();
        handshake();
    }

    /// Outgoing TLS: SNI, and when asked the RFC 5922 check of the server's identity.
    void setServerName(const std::string& name, bool verify)
    {
        if constexpr (std::is_same_v<Socket, TlsStream>) {
            SSL_set_tlsext_host_name(mSocket.native_handle(), name.c_str());
            if (verify)
                mSocket.set_verify_callback(asio::ssl::host_name_verification(name));
        }
    }

private:
    void handshake()
    {
        if constexpr (std::is_same_v<Socket, TlsStream>) {
            auto self = this->shared_from_this();
            mSocket.async_handshake(mOutgoing ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
                                    [self](const boost::system::error_code& ec) {
                                        if (ec)
                                            return self->fail("TLS handshake", ec);
                                        self->connected();
                                    });
        } else {
            connected();
        }
    }

    void connected()
    {
        read();
        ready();
    }

    void closeSocket() override
    {
        boost::system::error_code ec;
        lowest(mSocket).close(ec);
    }

    void read()
    {
        auto self = this->shared_from_this();
        mSocket.async_read_some(asio::buffer(mChunk), [self](const boost::system::error_code& ec, std::size_t size) {
            if (self->closed())
                return;
            if (ec)
                return self->fail("read", ec);
            self->touch();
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
                // A double CRLF is a ping to answer, a lone one the pong to ours (RFC 5626 section 3.5.1).
                if (frame.length >= 4)
                    write(std::make_shared<const std::string>("\r\n"), nullptr);
                else
                    mOwner.onPong(mRemote);
                mInput.erase(0, frame.length);
                break;
            case FrameResult::Kind::Message:
                mOwner.onMessage(std::make_shared<const std::string>(mInput, 0, frame.length), mRemote, false,
                                 mLocalAddress);
                if (closed())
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

    void writeFront() override
    {
        auto self = this->shared_from_this();
        asio::async_write(mSocket, asio::buffer(front()), [self](const boost::system::error_code& ec, std::size_t) {
            if (self->closed())
                return;
            if (ec)
                return self->fail("write", ec);
            self->written();
        });
    }

    Socket mSocket;
    bool mOutgoing;
    std::array<char, 8192> mChunk{};
    std::string mInput;
};

} // namespace

StreamTransport::StreamTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                                 const TransportHooks& hooks, std::uint32_t id)
    : ListeningTransport(io, std::move(settings), sink, hooks, id)
{
}

TransportResult StreamTransport::setUp()
{
    if (mSettings.type == TransportType::Tcp)
        return TransportResult::Ok;
    if (mSettings.type != TransportType::Tls)
        return TransportResult::InvalidSettings;
    if (const auto r = makeServerTls(mServerTls); r != TransportResult::Ok)
        return r;
    boost::system::error_code ec;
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

std::shared_ptr<ConnectionBase> StreamTransport::makeConnection(tcp::socket socket, std::uint64_t id,
                                                                const Tuple* destination)
{
    const bool outgoing = destination != nullptr;
    if (mSettings.type != TransportType::Tls)
        return std::make_shared<StreamConnection<tcp::socket>>(*this, id, outgoing, std::move(socket));
    auto tls = std::make_shared<StreamConnection<TlsStream>>(*this, id, outgoing, std::move(socket),
                                                             outgoing ? *mClientTls : *mServerTls);
    if (outgoing && !destination->serverName.empty())
        tls->setServerName(destination->serverName, mSettings.verifyServers);
    return tls;
}

} // namespace sip
