#include "restgateway/netlib/NetLibAsyncServerImpl.hpp"

#include "common/log/Logger.hpp"
#include "restgateway/netlib/ErrorAnswerLog.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

namespace netlib::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

/// Connections one accept loop takes in a row before it lets the thread run
/// the event loop's other work.
constexpr std::uint32_t kAcceptBatch = 16;
/// Accept loops of one listener that wait for it at once; the others rest
/// until one of these takes a connection, so that a connection on a quiet
/// server does not wake every thread.
constexpr std::uint32_t kWaitingLoops = 1;
const char* const kNotSupported = "Request Not Support";
const char* const kRateRefusal = "The request exceeded the limit at this time per unit of time ";
const char* const kInternalError = R"({"err_code":"1050001","msg":"Internal server error"})";

std::string addressOf(const std::string& source)
{
    const auto colon = source.rfind(':');
    return colon == std::string::npos ? source : source.substr(0, colon);
}

} // namespace

NetLibAsyncServerImpl::~NetLibAsyncServerImpl() { stop(); }

void NetLibAsyncServerImpl::publish(std::shared_ptr<Resource> resource)
{
    if (!resource)
        return;
    mRoutes[resource->getPath()] = std::move(resource);
}

ServerResult NetLibAsyncServerImpl::start(const std::shared_ptr<const Settings>& settings)
{
    if (mRunning)
        return ServerResult::AlreadyRunning;
    mSettings = settings ? settings : std::make_shared<const Settings>();
    mLimits.headTimeout = mSettings->sessionTick() * Vantrel::TimingWheel<Session>::kBuckets;
    mLimits.bodyLimit = mSettings->getBodyLimit();
    mLimits.headerLimit = mSettings->getHeaderLimit();

    mIo = std::make_shared<asio::io_context>();
    mIoWork.emplace(mIo->get_executor());
    mHttpListener = std::make_unique<Listener>();
    if (!openAcceptor(*mHttpListener, mSettings->getPort(), mHttpPort)) {
        mHttpListener.reset();
        mIoWork.reset();
        mIo.reset();
        return ServerResult::ListenFailed;
    }
    ServerResult result = ServerResult::Ok;
    if (const auto& ssl = mSettings->getSSLSettings()) {
        mHttpsListener = std::make_unique<Listener>();
        mHttpsListener->tls = true;
        if (!setUpTls(*ssl)) {
            result = ServerResult::TlsFailed;
            mHttpsListener.reset();
        } else if (!openAcceptor(*mHttpsListener, ssl->getPort(), mHttpsPort)) {
            result = ServerResult::ListenFailed;
            mHttpsListener.reset();
        }
    }

    std::set<std::string> exempt =
        mSettings->hasExemptAddresses() ? mSettings->getExemptAddresses() : collectLocalAddresses();
    const Vantrel::MonotonicClock& clock = mSettings->clock();
    mRateLimiter = std::make_unique<RateLimiter>(mSettings->getRateLimit(), mSettings->getRateWindow(),
                                                 std::move(exempt), clock);
    const std::chrono::milliseconds sessionTick = mSettings->sessionTick();
    mSessionWheel = std::make_unique<Vantrel::TimingWheel<Session>>();
    mConnectionWheel = std::make_shared<ConnectionWheel>();
    // The first advance notes the start, from which whole ticks are counted.
    (void)mSessionWheel->advance(clock, sessionTick);
    (void)mConnectionWheel->advance(clock, sessionTick);
    mTimerIo = std::make_unique<asio::io_context>();
    mTimerWork.emplace(mTimerIo->get_executor());
    // The connection wheel runs on the session tick, so a connection's own
    // waits are bounded like the head time-out.
    mSessionTicker = std::make_shared<Vantrel::PeriodicTicker>(
        *mTimerIo, Vantrel::PeriodicTicker::checkInterval(sessionTick), [this, &clock, sessionTick] {
            (void)mSessionWheel->advance(clock, sessionTick);
            (void)mConnectionWheel->advance(clock, sessionTick);
        });
    mRateTicker = std::make_shared<Vantrel::PeriodicTicker>(
        *mTimerIo, Vantrel::PeriodicTicker::checkInterval(mRateLimiter->tickInterval()),
        [this] { mRateLimiter->advance(); });
    mSessionTicker->start();
    mRateTicker->start();
    mTimerThread = std::thread([io = mTimerIo.get()] { io->run(); });

    // The I/O threads are the worker pool: a handler runs on the thread that
    // read its request, and its reply is written from there, so a request
    // that is answered at once never changes threads. A handler that blocks
    // (database, blocking RPC) holds one thread; the others keep serving.
    const std::uint32_t listeners = mHttpsListener ? 2 : 1;
    const std::uint32_t threads = std::max<std::uint32_t>(2, mSettings->getWorkerLimit() * listeners);
    // Running before the first accept can complete: an accept loop that finds
    // the server stopped ends.
    mRunning = true;
    // One accept loop per thread and listener, of which one waits at a time
    // and the others rest until it wakes them: every thread that is not busy
    // in a handler can take the next connection.
    for (std::uint32_t i = 0; i < threads; ++i) {
        awaitClient(*mHttpListener);
        if (mHttpsListener)
            awaitClient(*mHttpsListener);
    }
    for (std::uint32_t i = 0; i < threads; ++i)
        mIoThreads.emplace_back([io = mIo.get()] { io->run(); });
    return result;
}

bool NetLibAsyncServerImpl::openAcceptor(Listener& listener, std::uint16_t port, std::uint16_t& bound)
{
    listener.acceptor = std::make_unique<tcp::acceptor>(*mIo);
    auto& acceptor = *listener.acceptor;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(mSettings->getBindAddress(), ec);
    if (ec) {
        VT_LOG_ERROR << "listener: bad bind address " << mSettings->getBindAddress();
        return false;
    }
    const tcp::endpoint endpoint(address, port);
    if (acceptor.open(endpoint.protocol(), ec); ec) {
        VT_LOG_ERROR << "listener: open failed: " << ec.message();
        return false;
    }
    (void)acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) {
        VT_LOG_ERROR << "listener: bind to port " << port << " failed: " << ec.message();
        return false;
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
        VT_LOG_ERROR << "listener: listen on port " << port << " failed: " << ec.message();
        return false;
    }
    // The kernel hands over a connection once its first bytes have come, so
    // the request is there to read when the connection is taken; one that
    // never sends costs no descriptor until the head time-out has passed.
    const int deferSeconds = static_cast<int>(
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(mLimits.headTimeout).count()));
    if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0) {
        VT_LOG_WARN << "listener: deferred accept on port " << port << " unavailable: " << std::strerror(errno);
    }
    // The accept loops take connections with accept4 on the descriptor itself.
    if (acceptor.non_blocking(true, ec); ec) {
        VT_LOG_ERROR << "listener: non-blocking mode on port " << port << " failed: " << ec.message();
        return false;
    }
    listener.fd = acceptor.native_handle();
    listener.protocol = endpoint.protocol();
    bound = acceptor.local_endpoint(ec).port();
    return true;
}

bool NetLibAsyncServerImpl::setUpTls(const SSLSettings& ssl)
{
    try {
        mTls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(mTls->native_handle(), TLS1_2_VERSION);
        auto options = asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                       asio::ssl::context::single_dh_use | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1;
        if (!ssl.getTlsv12Enabled())
            options |= asio::ssl::context::no_tlsv1_2;
        if (!ssl.getTlsv13Enabled())
            options |= asio::ssl::context::no_tlsv1_3;
        mTls->set_options(options);
        mTls->set_default_verify_paths();
        mTls->set_password_callback(
            [passphrase = ssl.getPassphrase()](std::size_t, asio::ssl::context::password_purpose) {
                return passphrase;
            });
        if (!ssl.getTemporaryDiffieHellman().empty())
            mTls->use_tmp_dh_file(ssl.getTemporaryDiffieHellman());
        if (!ssl.getCertificateChain().empty())
            mTls->use_certificate_chain_file(ssl.getCertificateChain());
        if (!ssl.getCertificate().empty())
            mTls->use_certificate_file(ssl.getCertificate(), asio::ssl::context::pem);
        if (!ssl.getPrivateKey().empty())
            mTls->use_private_key_file(ssl.getPrivateKey(), asio::ssl::context::pem);
        return true;
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "HTTPS listener: TLS set-up failed: " << e.what();
        mTls.reset();
        return false;
    }
}

void NetLibAsyncServerImpl::awaitClient(Listener& listener)
{
    std::lock_guard<std::mutex> lock(listener.waitMutex);
    if (!mRunning.load())
        return;
    if (listener.waiting >= kWaitingLoops) {
        // Enough loops wait already: a connection wakes only them, and they
        // call this one back when they take it.
        ++listener.resting;
        return;
    }
    ++listener.waiting;
    listener.acceptor->async_wait(tcp::acceptor::wait_read, [this, &listener](boost::system::error_code ec) {
        {
            std::lock_guard<std::mutex> relock(listener.waitMutex);
            --listener.waiting;
        }
        if (ec != asio::error::operation_aborted)
            acceptClients(listener);
    });
}

void NetLibAsyncServerImpl::wakeRestingLoop(Listener& listener)
{
    {
        std::lock_guard<std::mutex> lock(listener.waitMutex);
        if (listener.resting == 0 || !mRunning.load())
            return;
        --listener.resting;
    }
    asio::post(*mIo, [this, &listener] { acceptClients(listener); });
}

void NetLibAsyncServerImpl::acceptClients(Listener& listener)
{
    for (std::uint32_t taken = 0; taken < kAcceptBatch; ++taken) {
        if (!mRunning.load())
            return;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && mRunning.load()) {
                // Out of descriptors or memory: the connection stays queued
                // and is taken when the listener signals again.
                VT_LOG_ERROR << "listener: accept failed: " << std::strerror(errno);
            }
            awaitClient(listener);
            return;
        }
        // This thread serves the connection now; another loop takes the next.
        if (taken == 0)
            wakeRestingLoop(listener);
        tcp::endpoint peer;
        if (length <= peer.capacity()) {
            std::memcpy(peer.data(), &address, length);
            peer.resize(length);
        }
        serve(listener, fd, peer);
    }
    // More may be queued: let the thread run other work first, then go on.
    if (mRunning.load())
        asio::post(*mIo, [this, &listener] { acceptClients(listener); });
}

void NetLibAsyncServerImpl::serve(Listener& listener, int fd, const tcp::endpoint& peer)
{
    if (!listener.tls) {
        auto connection = std::make_shared<PlainConnection>(mIo, fd, listener.protocol, endpointText(peer), *this,
                                                            mLimits, mConnectionWheel);
        if (track(connection))
            connection->start();
        else
            connection->abort();
        return;
    }
    // TLS connections run their stream on a strand of their own.
    tcp::socket socket(asio::make_strand(*mIo));
    boost::system::error_code ec;
    if (socket.assign(listener.protocol, fd, ec); ec) {
        ::close(fd);
        VT_LOG_ERROR << "listener: connection set-up failed: " << ec.message();
        return;
    }
    auto connection = std::make_shared<HttpConnection<TlsStream>>(mIo, std::move(socket), peer, *mTls, *this, mLimits);
    if (track(connection))
        connection->start();
    else
        connection->abort();
}

bool NetLibAsyncServerImpl::track(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> lock(mConnectionsMutex);
    // Checked under the lock that stop() takes to abort the connections, so a
    // connection is either aborted there or never starts.
    if (!mRunning.load())
        return false;
    if (mConnections.size() >= 256 && mConnections.size() % 256 == 0) {
        mConnections.erase(std::remove_if(mConnections.begin(), mConnections.end(),
                                          [](const std::weak_ptr<Connection>& c) { return c.expired(); }),
                           mConnections.end());
    }
    mConnections.push_back(connection);
    return true;
}

void NetLibAsyncServerImpl::onRequestHead(const std::shared_ptr<Connection>& connection, RequestHead head)
{
    auto session = std::make_shared<Session>(connection);
    (void)mSessionWheel->add(session, [this](const std::shared_ptr<Session>& s) { onTimeout(s); });

    const std::string address = addressOf(head.source);
    VT_LOG_INFO << "recive request from  :  " << address;
    const RateDecision rate = mRateLimiter->admit(address);
    if (!rate.exempt) {
        const std::string limit = std::to_string(rate.limit);
        const std::string reset = std::to_string(rate.resetSeconds);
        if (!rate.allowed) {
            VT_LOG_WARN << "recive request from  :  " << address << " is out RateLimit";
            session->closeWithHeaders(403, kRateRefusal,
                                      {{"X-RateLimit-Limit", limit},
                                       {"X-RateLimit-Remaining", "0"},
                                       {"X-RateLimit-Reset", reset}});
            return;
        }
        session->setHeader("X-RateLimit-Reset", reset);
        session->setHeader("X-RateLimit-Remaining", std::to_string(rate.remaining));
        session->setHeader("X-RateLimit-Limit", limit);
    }

    boost::algorithm::to_upper(head.method);
    if (head.method != "POST") {
        session->setRequest(buildRequest(std::move(head), {}));
        dispatch(session);
        return;
    }
    connection->readBody([this, session, head = std::move(head)](bool ok, std::string body) mutable {
        if (!ok)
            return;
        session->setRequest(buildRequest(std::move(head), std::move(body)));
        dispatch(session);
    });
}

std::shared_ptr<Request> NetLibAsyncServerImpl::buildRequest(RequestHead head, std::string body)
{
    auto request = std::make_shared<Request>();
    request->setSource(std::move(head.source));
    boost::algorithm::to_upper(head.method);
    request->setMethod(std::move(head.method));
    for (auto& [name, value] : head.headers)
        request->addHeader(std::move(name), std::move(value));
    request->setBody(std::move(body));
    const std::string_view target = head.target;
    // Every method's target may carry a query (a POST names what it acts on there);
    // the body stays the body.
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        request->setPath(std::move(head.target));
        return request;
    }
    request->setPath(std::string(target.substr(0, question)));
    // The query ends at a second '?'. Of its '&'-separated pieces, those with
    // exactly one '=' are parameters.
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('?'));
    for (;;) {
        const auto ampersand = query.find('&');
        const std::string_view piece = query.substr(0, ampersand);
        const auto equals = piece.find('=');
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos)
            request->addParameter(std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
        if (ampersand == std::string_view::npos)
            break;
        query.remove_prefix(ampersand + 1);
    }
    return request;
}

void NetLibAsyncServerImpl::dispatch(const std::shared_ptr<Session>& session)
{
    const auto request = session->request();
    const std::string path = request->getPath();
    const auto route = mRoutes.find(path);
    if (route == mRoutes.end()) {
        VT_LOG_WARN << "recive  api request  :  " << ErrorAnswerLog::withoutQuery(path) << " is Not Support";
        session->close(400, kNotSupported);
        return;
    }
    // The route table is read-only while the server runs: the handler is
    // called where it is stored.
    const Handler* handler = route->second->findMethodHandler(request->getMethod());
    if (!handler || !*handler) {
        VT_LOG_WARN << "recive  api request  :  " << ErrorAnswerLog::withoutQuery(path) << "  " << request->getMethod()
                    << " is Not Support";
        session->closeWithHeaders(400, kNotSupported, route->second->getDefaultHeaders());
        return;
    }
    // Cleared on every way out, so a handler that leaves the session to a
    // continuation is bounded by the time-out again.
    struct HandlerMark {
        netlib::Session& session;
        explicit HandlerMark(netlib::Session& s) : session(s) { session.enterHandler(); }
        ~HandlerMark() { session.leaveHandler(); }
        HandlerMark(const HandlerMark&) = delete;
        HandlerMark& operator=(const HandlerMark&) = delete;
    };
    try {
        const HandlerMark mark(*session);
        (*handler)(session);
        VT_LOG_INFO << "recive  api request  :  " << ErrorAnswerLog::withoutQuery(path) << " is Finish ";
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "catch some exception maybe json parse error ! api:" << ErrorAnswerLog::withoutQuery(path)
                     << " (" << e.what() << ")";
        session->closeWithHeaders(500, kInternalError, {{"Content-Length", ""}});
    } catch (...) {
        VT_LOG_ERROR << "catch some exception maybe json parse error ! api:" << ErrorAnswerLog::withoutQuery(path);
        session->closeWithHeaders(500, kInternalError, {{"Content-Length", ""}});
    }
}

void NetLibAsyncServerImpl::onTimeout(const std::shared_ptr<Session>& session)
{
    if (session->inHandler() && session->isOpen()) {
        // Still inside its handler: wait another full period. A stopped wheel
        // refuses the entry; the handler answers when it returns.
        (void)mSessionWheel->add(session, [this](const std::shared_ptr<Session>& s) { onTimeout(s); });
        return;
    }
    session->close(504, "Gateway TimeOut");
    if (auto request = session->request()) {
        VT_LOG_WARN << "recive request from  :  " << request->source() << " is TimeOut";
    }
}

void NetLibAsyncServerImpl::stop()
{
    if (!mRunning.exchange(false))
        return;
    mSessionTicker->stop();
    mRateTicker->stop();
    mTimerWork.reset();
    mTimerIo->stop();
    if (mTimerThread.joinable())
        mTimerThread.join();
    // Sessions still held (handlers waiting on a peer service) are answered 504.
    mSessionWheel->stop();
    mConnectionWheel->stop();
    mRateLimiter->stop();

    // End the accept loops: a loop taking a connection now fails and, seeing
    // the server stopped, waits no more; waiting ones are cancelled. Then close
    // every connection and let the I/O threads run out of work: every pending
    // operation completes, so no handler is left holding a connection inside
    // the io_context. The acceptors close once no thread uses them.
    for (Listener* listener : {mHttpListener.get(), mHttpsListener.get()}) {
        if (!listener)
            continue;
        std::lock_guard<std::mutex> lock(listener->waitMutex);
        ::shutdown(listener->fd, SHUT_RDWR);
        boost::system::error_code ignored;
        (void)listener->acceptor->cancel(ignored);
    }
    {
        std::lock_guard<std::mutex> lock(mConnectionsMutex);
        for (const auto& weak : mConnections)
            if (auto connection = weak.lock())
                connection->abort();
        mConnections.clear();
    }
    mIoWork.reset();
    for (auto& thread : mIoThreads)
        thread.join();
    mIoThreads.clear();
    mHttpListener.reset();
    mHttpsListener.reset();
    mIo.reset();
    mSessionTicker.reset();
    mRateTicker.reset();
    mTimerIo.reset();
    mHttpPort = 0;
    mHttpsPort = 0;
}

std::set<std::string> NetLibAsyncServerImpl::collectLocalAddresses()
{
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                out.insert(text);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                out.insert(text);
        }
    }
    freeifaddrs(list);
    return out;
}

} // namespace netlib::detail
