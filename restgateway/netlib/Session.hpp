#pragma once

#include "restgateway/netlib/Connection.hpp"
#include "restgateway/netlib/Request.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace netlib {

/// One request-reply exchange, handed to every route handler. It is answered
/// at most once: the first close wins, later ones do nothing.
/// close() sends "Access-Control-Allow-Origin: *", "Connection: close", the
/// headers added with setHeader() and "Content-Length"; closeWithHeaders()
/// sends the caller's headers, "Connection: close" and "Content-Length" unless
/// the caller gave them, then the added headers.
/// Thread: any thread; the closed mark is atomic, the rest guarded by mMutex.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Multimap = std::multimap<std::string, std::string>;

    explicit Session(std::shared_ptr<Connection> connection);
    virtual ~Session() = default;

    [[nodiscard]] bool isOpen() const;
    void close(int status, const std::string& body);
    void closeWithHeaders(int status, const std::string& body, const Multimap& headers);

    /// Empty while the body of a POST is still being read.
    [[nodiscard]] std::shared_ptr<Request> request() const;
    void setRequest(std::shared_ptr<Request> request);
    void setHeader(const std::string& name, const std::string& value);

    /// Marks the synchronous call of the route's handler. While it runs the
    /// session time-out does not answer for it: a handler that is still working
    /// (a long import) answers with its real result, never a 504 the client
    /// would take for a failure while the work goes on and is stored.
    void enterHandler() { mInHandler.store(true); }
    void leaveHandler() { mInHandler.store(false); }
    [[nodiscard]] bool inHandler() const { return mInHandler.load(); }

    /// The bytes of a complete reply: status line, headers in the given order, body.
    [[nodiscard]] static std::string formatReply(int status,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::string& body);

private:
    void send(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> headers);

    std::shared_ptr<Connection> mConnection;
    std::atomic<bool> mClosed{false};
    std::atomic<bool> mInHandler{false};
    mutable std::mutex mMutex;
    std::shared_ptr<Request> mRequest;
    Multimap mHeaders;
};

} // namespace netlib
