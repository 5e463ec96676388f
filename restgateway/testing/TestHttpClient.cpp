#include "restgateway/testing/TestHttpClient.hpp"

#include <csignal>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Vantrel::test {

std::shared_ptr<netlib::Settings> loopbackServerSettings()
{
    auto settings = std::make_shared<netlib::Settings>();
    settings->setPort(0);
    settings->setBindAddress("127.0.0.1");
    settings->setWorkerLimit(2);
    return settings;
}

std::string HttpReply::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

bool HttpReply::hasHeader(const std::string& name) const
{
    for (const auto& entry : headers)
        if (entry.first == name)
            return true;
    return false;
}

std::vector<std::string> HttpReply::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : headers)
        names.push_back(entry.first);
    return names;
}

TestHttpClient::TestHttpClient(std::uint16_t port, std::string sourceAddress, bool tls, int maxTlsVersion)
{
    // OpenSSL writes with write(2): a server that has closed must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    mFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (mFd < 0) {
        mError = "socket";
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress.c_str(), &local.sin_addr);
    if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        mError = "bind";
        return;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(mFd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        mError = std::string("connect: ") + std::strerror(errno);
        return;
    }
    timeval tv{5, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!tls)
        return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    mSslCtx = ctx;
    if (maxTlsVersion != 0) {
        SSL_CTX_set_security_level(ctx, 0); // let the client offer old versions
        SSL_CTX_set_min_proto_version(ctx, 0);
        SSL_CTX_set_max_proto_version(ctx, maxTlsVersion);
    }
    SSL* ssl = SSL_new(ctx);
    mSsl = ssl;
    SSL_set_fd(ssl, mFd);
    if (SSL_connect(ssl) != 1)
        mError = "TLS handshake failed";
}

TestHttpClient::~TestHttpClient()
{
    if (mSsl)
        SSL_free(static_cast<SSL*>(mSsl));
    if (mSslCtx)
        SSL_CTX_free(static_cast<SSL_CTX*>(mSslCtx));
    if (mFd >= 0)
        ::close(mFd);
}

std::string TestHttpClient::tlsVersion() const
{
    return mSsl ? SSL_get_version(static_cast<SSL*>(mSsl)) : "";
}

bool TestHttpClient::tlsCompressionUsed() const
{
    return mSsl && SSL_get_current_compression(static_cast<SSL*>(mSsl)) != nullptr;
}

bool TestHttpClient::send(const std::string& bytes)
{
    if (!connected())
        return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        long n = mSsl ? SSL_write(static_cast<SSL*>(mSsl), bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                      : ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void TestHttpClient::shutdownSend()
{
    if (mFd >= 0)
        ::shutdown(mFd, SHUT_WR);
}

HttpReply TestHttpClient::readReply(std::chrono::milliseconds deadline, bool* timedOut)
{
    std::string raw;
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool late = false;
    char buffer[8192];
    while (mFd >= 0) {
        const bool pending = mSsl && SSL_pending(static_cast<SSL*>(mSsl)) > 0;
        if (!pending) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                late = true;
                break;
            }
            pollfd p{mFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready == 0) {
                late = true;
                break;
            }
            if (ready < 0)
                break;
        }
        long n = 0;
        if (mSsl) {
            // A TLS 1.3 server's session tickets make the socket readable without
            // application data: read without blocking and wait again for more.
            const int flags = ::fcntl(mFd, F_GETFL);
            (void)::fcntl(mFd, F_SETFL, flags | O_NONBLOCK);
            n = SSL_read(static_cast<SSL*>(mSsl), buffer, sizeof buffer);
            const int error = n <= 0 ? SSL_get_error(static_cast<SSL*>(mSsl), static_cast<int>(n)) : SSL_ERROR_NONE;
            (void)::fcntl(mFd, F_SETFL, flags);
            if (n <= 0 && error == SSL_ERROR_WANT_READ)
                continue;
        } else {
            n = ::recv(mFd, buffer, sizeof buffer, 0);
        }
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    if (timedOut)
        *timedOut = late;
    return parse(raw);
}

HttpReply TestHttpClient::parse(const std::string& raw)
{
    HttpReply reply;
    const auto end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return reply;
    reply.status = std::atoi(raw.c_str() + 9);
    std::size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        const auto eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        pos = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

HttpReply TestHttpClient::exchange(std::uint16_t port, const std::string& request, const std::string& source, bool tls)
{
    TestHttpClient client(port, source, tls);
    if (!client.send(request))
        return {};
    return client.readReply(std::chrono::seconds(10));
}

} // namespace Vantrel::test
