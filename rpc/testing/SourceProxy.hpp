#pragma once

#include <atomic>
#include <thread>

namespace Vantrel::rpc::testkit {

/// Forwards TCP connections from 127.0.0.1:port() to a target port, connecting from
/// 127.0.0.2, so that a server under test sees a caller that is not itself.
/// One connection at a time, pumped on the proxy's own thread, which the destructor joins.
/// Thread: constructed and destroyed on the test's thread.
class SourceProxy {
public:
    explicit SourceProxy(int targetPort);
    ~SourceProxy();
    SourceProxy(const SourceProxy&) = delete;
    SourceProxy& operator=(const SourceProxy&) = delete;

    [[nodiscard]] int port() const { return mPort; }

private:
    void serve();
    void pump(int a, int b);

    int mTarget;
    int mListen = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace Vantrel::rpc::testkit
