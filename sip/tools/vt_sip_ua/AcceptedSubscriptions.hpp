#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace sip {

/// How many subscriptions each event agent accepted per event and resource, for a
/// driver that must not act before a subscriber listens.
/// Thread: noteAccepted on the dialog layer, waitFor on any thread.
class AcceptedSubscriptions {
public:
    void noteAccepted(const std::string& event, const std::string& documentKey)
    {
        std::lock_guard lock(mMutex);
        ++mCount[event + '\n' + documentKey];
        mChanged.notify_all();
    }
    /// False when timeout passes before count subscriptions were accepted since start.
    [[nodiscard]] bool waitFor(const std::string& event, const std::string& documentKey, std::size_t count,
                               std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mCount[event + '\n' + documentKey] >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::string, std::size_t> mCount;   // event '\n' user@host
};

} // namespace sip
