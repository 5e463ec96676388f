/*
 * Runs a listening stream socket and the connections accepted on it or opened by send. open binds
 * and starts the accept chain and, with an idle timeout set, the sweep; a connection stays in
 * mConnections under its id until its close reports back through onClosed. Outgoing bytes wait in
 * the connection's queue and leave one message at a time, while incoming ones go up through
 * onMessage to the sink. For secure transports a TLS context is built per domain and chosen during
 * the handshake from the name the client asks for.
 */
#include "sip/transport/ListeningTransport.hpp"

#include "sip/transport/CloseOnExec.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Text.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sip {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
asio::ssl::verify_mode verifyMode(TlsVerifyMode mode)
{
    switch (mode) {
    case TlsVerifyMode::Optional: return asio::ssl::verify_peer;
    case TlsVerifyMode::Required: return asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert;
    default: return asio::ssl::verify_none;
    }
}
} // namespace

ConnectionBase::ConnectionBase(ListeningTransport& owner, std::uint64_t id) : mOwner(owner)
{
    mRemote.transport = owner.local().transport;
    mRemote.transportId = owner.id();
    mRemote.connectionId = id;
}

// The front of mQueue is the message being written, so a write starts here only when the queue was
// empty and the connection is ready. Otherwise ready() or written() picks the message up in its
// turn.
void ConnectionBase::write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure)
{
    mQueue.push_back(Pending{std::move(bytes), std::move(onFailure)});
    if (mReady && mQueue.size() == 1)
        writeFront();
}

// mClosed is set first, so a second call, even from a failure handler, does nothing. Messages
// still queued are reported as failed, the one in flight included. onClosed erases the owner's
// shared pointer, so the caller must hold its own for the duration of the call.
void ConnectionBase::close()
{
    if (mClosed)
        return;
    mClosed = true;
    closeSocket();
    for (auto& pending : mQueue)
        if (pending.onFailure)
            pending.onFailure();
    mQueue.clear();
    mOwner.onClosed(mRemote.connectionId, mRemote);
}

void ConnectionBase::ready()
{
    mReady = true;
    if (!mQueue.empty())
        writeFront();
}

void ConnectionBase::written()
{
    touch();
    mQueue.pop_front();
    if (!mQueue.empty())
        writeFront();
}

void ConnectionBase::fail(const char* what, const boost::system::error_code& ec)
{
    if (ec != asio::error::operation_aborted && ec != asio::error::eof)
        SIP_DEBUG(what << " on " << mRemote.toString() << ": " << ec.message());
    close();
}

ListeningTransport::ListeningTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                                       const TransportHooks& hooks, std::uint32_t id)
    : Transport(std::move(settings), sink, hooks), mIo(io), mAcceptor(io), mSweep(io)
{
    mLocal.transport = mSettings.type;
    mLocal.transportId = id;
}

ListeningTransport::~ListeningTransport() = default;

namespace {
TransportResult makeDomainTls(const TlsDomainSettings& settings, std::unique_ptr<asio::ssl::context>& out)
{
    boost::system::error_code ec;
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // No TLS 1.3 session tickets: SIP connections are long-lived and some peers read a
    // ticket record as a failed read.
    SSL_CTX_set_num_tickets(context->native_handle(), 0);
    // Sessions of one domain never resume under another's client checks.
    const std::string sessionContext = toLower(settings.domain).substr(0, SSL_MAX_SID_CTX_LENGTH);
    SSL_CTX_set_session_id_context(context->native_handle(),
                                   reinterpret_cast<const unsigned char*>(sessionContext.data()),
                                   static_cast<unsigned>(sessionContext.size()));
    if (!settings.privateKeyPassword.empty()) {
        const std::string password = settings.privateKeyPassword;
        // Must be set before the key file is loaded below, as that is when the password is asked
        // for.
        context->set_password_callback([password](std::size_t, asio::ssl::context::password_purpose) { return password; });
    }
    if (!settings.certificateFile.empty() || !settings.privateKeyFile.empty()) {
        context->use_certificate_chain_file(settings.certificateFile, ec);
        // Later steps are skipped once ec is set, because a further call would overwrite the first
        // error.
        if (!ec)
            context->use_private_key_file(settings.privateKeyFile, asio::ssl::context::pem, ec);
    }
    if (!ec && !settings.caFile.empty())
        context->load_verify_file(settings.caFile, ec);
    if (!ec && settings.verifyClients != TlsVerifyMode::None && settings.caFile.empty())
        context->set_default_verify_paths(ec);
    if (!ec)
        context->set_verify_mode(verifyMode(settings.verifyClients), ec);
    if (ec) {
        SIP_WARNING("TLS set-up for '" << settings.domain << "' failed: " << ec.message());
        return TransportResult::TlsSetupFailed;
    }
    out = std::move(context);
    return TransportResult::Ok;
}
} // namespace

TransportResult ListeningTransport::makeServerTls(std::unique_ptr<asio::ssl::context>& out)
{
    TlsDomainSettings own;
    own.domain = mSettings.domain;
    own.certificateFile = mSettings.certificateFile;
    own.privateKeyFile = mSettings.privateKeyFile;
    own.privateKeyPassword = mSettings.privateKeyPassword;
    own.caFile = mSettings.caFile;
    own.verifyClients = mSettings.verifyClients;
    if (const auto r = makeDomainTls(own, out); r != TransportResult::Ok)
        return r;
    for (const auto& domain : mSettings.otherDomains)
        if (const auto r = addTlsDomain(domain); r != TransportResult::Ok)
            return r;
    // The handshake begins on the listener's own context, so the name callback is set there. It
    // gets a bare pointer to this transport, which must therefore outlive handshakes made with
    // that context.
    SSL_CTX_set_tlsext_servername_callback(out->native_handle(), &ListeningTransport::onServerName);
    SSL_CTX_set_tlsext_servername_arg(out->native_handle(), this);
    return TransportResult::Ok;
}

// Called by OpenSSL during the handshake. Names are lower-cased here and in addTlsDomain, so upper
// and lower case in the client's name make no difference.
int ListeningTransport::onServerName(SSL* ssl, int* /*alert*/, void* arg)
{
    const auto* self = static_cast<const ListeningTransport*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (name == nullptr)
        return SSL_TLSEXT_ERR_OK;   // no name: the listener's own domain
    const auto it = self->mDomainTls.find(toLower(name));
    if (it == self->mDomainTls.end())
        return SSL_TLSEXT_ERR_OK;   // unknown name: the listener's own domain
    SSL_CTX* context = it->second->native_handle();
    if (SSL_set_SSL_CTX(ssl, context) != context)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    // The client checks are the SSL object's own copy: take them from the domain too.
    SSL_set_verify(ssl, SSL_CTX_get_verify_mode(context), SSL_CTX_get_verify_callback(context));
    SSL_set_verify_depth(ssl, SSL_CTX_get_verify_depth(context));
    return SSL_TLSEXT_ERR_OK;
}

TransportResult ListeningTransport::addTlsDomain(const TlsDomainSettings& domain)
{
    if (!isSecure(mSettings.type))
        return TransportResult::NoTransport;
    if (domain.domain.empty())
        return TransportResult::InvalidSettings;
    std::unique_ptr<asio::ssl::context> context;
    if (const auto r = makeDomainTls(domain, context); r != TransportResult::Ok)
        return r;
    // The new context is complete before it replaces an old one, so a failed load leaves the
    // domain as it was. Connections that already switched hold their own reference to the old
    // SSL_CTX.
    mDomainTls[toLower(domain.domain)] = std::move(context);
    return TransportResult::Ok;
}

TransportResult ListeningTransport::removeTlsDomain(std::string_view domain)
{
    if (!isSecure(mSettings.type))
        return TransportResult::NoTransport;
    return mDomainTls.erase(toLower(domain)) > 0 ? TransportResult::Ok : TransportResult::NotFound;
}

TransportResult ListeningTransport::open()
{
    if (const auto r = setUp(); r != TransportResult::Ok)
        return r;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(mSettings.address, ec);
    if (ec)
        return TransportResult::InvalidSettings;
    const tcp::endpoint endpoint(address, mSettings.port);
    mAcceptor.open(endpoint.protocol(), ec);
    if (!ec && !setCloseOnExec(mAcceptor.native_handle()))
        ec = boost::system::error_code(errno, boost::system::system_category());
    // Address reuse and v6-only have to be set before bind to take effect. On Unix systems reuse
    // lets a restarted process bind while old connections linger in TIME_WAIT.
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
    // Read back rather than copied from the settings: with port 0 the system picks one.
    mLocal.port = mAcceptor.local_endpoint(ec).port();
    accept();
    if (mSettings.idleTimeout.count() > 0)
        sweep();
    return TransportResult::Ok;
}

// Checks at a quarter of the timeout, at least 10 ms apart: with 60 s the sweep runs about every
// 15 s, so a silent connection is closed after roughly 60 to 75 s.
void ListeningTransport::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because close() erases from mConnections through onClosed, which would
    // upset the loop over it.
    std::vector<std::shared_ptr<ConnectionBase>> idle;
    for (const auto& [id, connection] : mConnections)
        if (now - connection->lastActivity() >= mSettings.idleTimeout)
            idle.push_back(connection);
    for (auto& connection : idle) {
        SIP_DEBUG("closing idle connection " << connection->remote().toString());
        connection->close();
    }
    mSweep.expires_after(std::max<std::chrono::milliseconds>(mSettings.idleTimeout / 4, std::chrono::milliseconds(10)));
    auto self = shared_from_this();
    mSweep.async_wait([self](const boost::system::error_code& ec) {
        // close() cancels the timer, but a wait that had already expired arrives without an error;
        // mClosed stops that one.
        if (!ec && !self->mClosed)
            self->sweep();
    });
}

void ListeningTransport::accept()
{
    auto self = shared_from_this();
    mAcceptor.async_accept([self](const boost::system::error_code& ec, tcp::socket socket) {
        if (self->mClosed || ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            // Asio accepts without SOCK_CLOEXEC; a socket that cannot be marked is dropped
            // rather than left for a child process to inherit.
            if (!setCloseOnExec(socket.native_handle())) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else if (self->mConnections.size() >= self->mSettings.maxConnections) {
                // Connections opened by send share mConnections, so they count towards the limit
                // too.
                SIP_WARNING("refusing a connection on " << self->mLocal.toString() << ": limit of "
                                                        << self->mSettings.maxConnections << " reached");
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                const std::uint64_t id = ++self->mLastConnectionId;
                auto connection = self->makeConnection(std::move(socket), id, nullptr);
                // Stored before start, so a connection that closes during start is found and
                // removed by onClosed instead of being added afterwards.
                self->mConnections.emplace(id, connection);
                connection->start(nullptr);
            }
        }
        // One accept is pending at a time. Refused sockets and errors other than an abort also
        // reach this line, so the listener keeps going after them.
        self->accept();
    });
}

// Tries the named connection, then one to the same address and port, then opens a new one. Ok
// means queued, not sent: later failures come through onFailure, while a result other than Ok is
// returned without calling it.
TransportResult ListeningTransport::send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                         FailureHandler onFailure)
{
    if (bytes->size() > mSettings.maxMessageSize)
        return TransportResult::TooLarge;
    auto it = mConnections.find(destination.connectionId);
    if (it == mConnections.end())
        it = std::find_if(mConnections.begin(), mConnections.end(), [&](const auto& entry) {
            return entry.second->remote().address == destination.address &&
                   entry.second->remote().port == destination.port;
        });
    if (it != mConnections.end()) {
        it->second->write(std::move(bytes), std::move(onFailure));
        return TransportResult::Ok;
    }
    if (!opensConnections() || mConnections.size() >= mSettings.maxConnections)
        return TransportResult::NoConnection;
    // Opened here rather than by async_connect, so it is close-on-exec before it connects.
    const tcp::endpoint endpoint(destination.address, destination.port);
    tcp::socket socket(mIo);
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (ec || !setCloseOnExec(socket.native_handle()))
        return TransportResult::NoConnection;
    const std::uint64_t id = ++mLastConnectionId;
    auto connection = makeConnection(std::move(socket), id, &destination);
    mConnections.emplace(id, connection);
    // Queued before start: the message waits until ready() writes it, and if the connection closes
    // before that, close() reports it through its handler.
    connection->write(std::move(bytes), std::move(onFailure));
    connection->start(&endpoint);
    return TransportResult::Ok;
}

void ListeningTransport::close()
{
    mClosed = true;
    mSweep.cancel();
    boost::system::error_code ec;
    mAcceptor.close(ec);
    // The map is moved out so that the loop is not disturbed when close() calls onClosed. That
    // finds no entry, so the sink is not told of these closures.
    auto connections = std::move(mConnections);
    mConnections.clear();
    for (auto& [id, connection] : connections)
        connection->close();
}

void ListeningTransport::onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source, bool whole,
                                   const boost::asio::ip::address& arrivedAt)
{
    // On a wildcard bind mLocal names no usable address, so the address the bytes arrived at
    // replaces it; port and transport stay those of the listener.
    if (!mLocal.address.is_unspecified() || arrivedAt.is_unspecified())
        return mSink.onMessageBytes(std::move(bytes), whole, source, mLocal);
    Tuple local = mLocal;
    local.address = arrivedAt;
    mSink.onMessageBytes(std::move(bytes), whole, source, local);
}

void ListeningTransport::onClosed(std::uint64_t connectionId, const Tuple& remote)
{
    // Only a connection still in the map is reported, so the sink hears of its closing at most
    // once.
    if (mConnections.erase(connectionId) > 0)
        mSink.onConnectionClosed(remote);
}

} // namespace sip
