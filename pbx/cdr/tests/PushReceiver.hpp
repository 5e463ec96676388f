#pragma once

#include "common/util/testing/WaitFor.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VantPBX::test {

/// An HTTP/1.1 receiver on 127.0.0.1 (Boost.Beast) standing in for a tenant's record
/// collector: answers each authorised request with the next scripted status (200 when
/// the script is empty), challenges requests without valid basic or digest (RFC 7616,
/// MD5, qop=auth) credentials with 401, and can hold requests unanswered.
/// Thread: its own accept thread and one thread per connection; the test's calls are
/// guarded by mMutex; each request notifies `wakeup`.
class PushReceiver {
public:
    enum class Auth { None, Basic, Digest };
    struct Request {
        std::string target;
        std::string contentType;
        std::string userAgent;
        std::string authorization;
        std::string body;
        int answered = 0;   // the status sent; 0 while held
    };

    explicit PushReceiver(Vantrel::test::Wakeup& wakeup = Vantrel::test::processWakeup());
    ~PushReceiver();

    void requireAuth(Auth auth, std::string user, std::string password);
    void script(std::vector<int> statuses);
    /// Authorised requests wait unanswered until release() (or the end).
    void hold(bool on);
    void release();

    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] std::string url(const std::string& path = "/cdr") const;
    /// The authorised requests so far.
    [[nodiscard]] std::vector<Request> requests();
    [[nodiscard]] std::size_t challenges();

private:
    void acceptLoop();
    void serve(boost::asio::ip::tcp::socket socket);
    [[nodiscard]] bool authorised(const std::string& header, const std::string& method, const std::string& uri);

    Vantrel::test::Wakeup& mWakeup;
    boost::asio::io_context mIo;
    boost::asio::ip::tcp::acceptor mAcceptor;
    std::uint16_t mPort = 0;
    std::thread mAcceptThread;

    std::mutex mMutex;
    std::condition_variable mReleased;
    bool mStopping = false;
    bool mHold = false;
    Auth mAuth = Auth::None;
    std::string mUser;
    std::string mPassword;
    std::deque<int> mScript;
    std::vector<Request> mRequests;
    std::size_t mChallenges = 0;
    std::vector<int> mOpenFds;
    std::vector<std::thread> mConnections;
};

} // namespace VantPBX::test
