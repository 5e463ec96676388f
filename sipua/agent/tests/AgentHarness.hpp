#pragma once
#include "sipua/agent/UserAgent.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace Vantrel::test {

/// The call manager's part for the agent: one local address, no calls, copies counted.
class AgentOwner : public UserAgentOwner {
public:
    std::optional<CallRecord> findCall(int) override { return std::nullopt; }
    bool bindsAllInterfaces() override { return false; }
    void setLocalIpAddress(const std::string&) override {}
    void postSendingSignaling(int, int, std::string) override { ++copies; }
    std::string localIpAddress() override { return "127.0.0.1"; }

    std::atomic<int> copies{0};
};

/// The library's dialog thread: pumps the agent's dialog layer until dropped.
/// Thread: owns one thread, joined by the destructor.
class DialogThread {
public:
    explicit DialogThread(UserAgent& agent)
        : mAgent(agent), mThread([this] {
              while (!mStop.load())
                  (void)mAgent.process(sip::Millis(50));
          })
    {
    }
    ~DialogThread()
    {
        mStop = true;
        mThread.join();
    }
    DialogThread(const DialogThread&) = delete;
    DialogThread& operator=(const DialogThread&) = delete;

    /// Runs work on the dialog thread and waits for it.
    void run(const std::function<void()>& work)
    {
        std::promise<void> done;
        (void)mAgent.dum().post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    UserAgent& mAgent;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

}  // namespace Vantrel::test
