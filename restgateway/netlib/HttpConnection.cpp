#include "restgateway/netlib/HttpConnection.hpp"

#include "common/log/Logger.hpp"
#include "restgateway/netlib/Session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace netlib::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::chrono::seconds kCloseGrace{1};

} // namespace

std::string endpointText(const boost::asio::ip::tcp::endpoint& remote)
{
    return remote.address().to_string() + ":" + std::to_string(remote.port());
}

HeadRefusal refusalFor(const beast::error_code& ec)
{
    if (ec == http::error::header_limit)
        return {431, "Request Header Fields Too Large"};
    if (ec == http::error::body_limit)
        return {413, "Payload Too Large"};
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
        ec == boost::asio::error::eof || ec == boost::asio::error::operation_aborted ||
        ec == boost::asio::error::connection_reset || ec == boost::asio::ssl::error::stream_truncated)
        return {}; // the peer left or went quiet (over TLS, a close without close_notify): nothing to answer
    // Malformed request line, header or Content-Length.
    return {400, "Bad Request"};
}

std::string refusalReply(int status, const char* text)
{
    const std::string body(text);
    return Session::formatReply(status, {{"Connection", "close"}, {"Content-Length", std::to_string(body.size())}},
                                body);
}

RequestHead makeRequestHead(const std::string& source, const http::request_parser<http::string_body>& parser)
{
    const auto& header = parser.get();
    RequestHead head;
    head.source = source;
    head.method = std::string(header.method_string());
    head.target = std::string(header.target());
    for (const auto& field : header)
        head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return head;
}

template <>
HttpConnection<TlsStream>::HttpConnection(IoPtr io, boost::asio::ip::tcp::socket socket,
                                          const boost::asio::ip::tcp::endpoint& peer, boost::asio::ssl::context& tls,
                                          ConnectionListener& listener, ConnectionLimits limits)
    : mIo(std::move(io)), mStream(beast::tcp_stream(std::move(socket)), tls), mListener(listener), mLimits(limits),
      mSource(endpointText(peer))
{
}

template <typename Stream>
template <typename F>
void HttpConnection<Stream>::runOnStrand(F&& work)
{
    // Work posted to an ended io_context would never run and would keep this
    // connection and the io_context alive through each other.
    if (mIo->stopped())
        return;
    // Runs at once when the caller is already on this connection's strand (a
    // handler answering from the thread that read its request), else queues.
    boost::asio::dispatch(mStream.get_executor(), std::forward<F>(work));
}

template <typename Stream>
void HttpConnection<Stream>::start()
{
    auto self = this->shared_from_this();
    runOnStrand([self] {
        beast::get_lowest_layer(self->mStream).expires_after(self->mLimits.headTimeout);
        self->mStream.async_handshake(boost::asio::ssl::stream_base::server, [self](beast::error_code ec) {
            if (ec) {
                self->closeSocket();
                return;
            }
            self->readHead();
        });
    });
}

template <typename Stream>
void HttpConnection<Stream>::readHead()
{
    mParser.emplace();
    mParser->header_limit(mLimits.headerLimit);
    mParser->body_limit(mLimits.bodyLimit);
    mReadPending = true;
    http::async_read_header(mStream, mBuffer, *mParser,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                self->mReadPending = false;
                                self->onHead(ec);
                            });
}

template <typename Stream>
void HttpConnection<Stream>::onHead(beast::error_code ec)
{
    if (ec) {
        const HeadRefusal refusal = refusalFor(ec);
        if (refusal.status == 0)
            closeSocket();
        else
            refuse(refusal.status, refusal.text);
        return;
    }
    // From here on the session time-out of the layer above bounds the exchange.
    beast::get_lowest_layer(mStream).expires_never();
    mListener.onRequestHead(this->shared_from_this(), makeRequestHead(mSource, *mParser));
}

template <typename Stream>
void HttpConnection<Stream>::readBody(BodyCallback callback)
{
    auto self = this->shared_from_this();
    runOnStrand([self, callback = std::move(callback)]() mutable {
        if (!self->mOpen.load() || !self->mParser) {
            callback(false, {});
            return;
        }
        self->mReadPending = true;
        http::async_read(self->mStream, self->mBuffer, *self->mParser,
                         [self, callback = std::move(callback)](beast::error_code ec, std::size_t) {
                             self->mReadPending = false;
                             if (ec == http::error::body_limit) {
                                 self->refuse(413, "Payload Too Large");
                                 callback(false, {});
                                 return;
                             }
                             if (ec) {
                                 // The peer left or the socket failed: stop here, never read again.
                                 if (ec != boost::asio::error::operation_aborted) {
                                     VT_LOG_ERROR << "read data error : " << ec.message();
                                 }
                                 self->closeSocket();
                                 callback(false, {});
                                 return;
                             }
                             callback(true, self->mParser->release().body());
                         });
    });
}

template <typename Stream>
void HttpConnection<Stream>::refuse(int status, const char* body)
{
    sendAndClose(refusalReply(status, body));
}

template <typename Stream>
void HttpConnection<Stream>::sendAndClose(std::string reply)
{
    auto self = this->shared_from_this();
    runOnStrand([self, reply = std::move(reply)]() mutable {
        if (self->mWriting || !beast::get_lowest_layer(self->mStream).socket().is_open())
            return;
        self->mWriting = true;
        self->mOpen.store(false);
        self->mReply = std::make_shared<std::string>(std::move(reply));
        beast::get_lowest_layer(self->mStream).expires_after(self->mLimits.headTimeout);
        boost::asio::async_write(self->mStream, boost::asio::buffer(*self->mReply),
                                 [self](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                         VT_LOG_ERROR << "write data error : " << ec.message();
                                     }
                                     self->finish();
                                 });
    });
}

template <typename Stream>
void HttpConnection<Stream>::finish()
{
    if (mReadPending) {
        // The reply overtook the request (time-out while the body arrives):
        // closing ends the pending read as well.
        closeSocket();
        return;
    }
    beast::get_lowest_layer(mStream).expires_after(kCloseGrace);
    mStream.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->closeSocket(); });
}

template <typename Stream>
void HttpConnection<Stream>::abort()
{
    mOpen.store(false);
    runOnStrand([self = this->shared_from_this()] { self->closeSocket(); });
}

template <typename Stream>
void HttpConnection<Stream>::closeSocket()
{
    mOpen.store(false);
    beast::error_code ignored;
    beast::get_lowest_layer(mStream).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(mStream).socket().close(ignored);
}

template class HttpConnection<TlsStream>;

} // namespace netlib::detail
