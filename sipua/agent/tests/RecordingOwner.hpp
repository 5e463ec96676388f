/*
 * Plays the call manager for tests of message decoration: it answers call lookups from a map the
 * test fills, and keeps the address and the message copies it is handed for the test to compare.
 */
#pragma once
#include "sipua/agent/DecorationOwner.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::test {

/// The call manager's part in the decoration: a call table, the address flags and the
/// event 24 copies it was given.
class RecordingOwner : public DecorationOwner {
public:
    struct Copy {
        int sessionId;
        int accountId;
        std::string message;
    };

    // Uses find because operator[] would insert an empty record and so turn an unknown call into a
    // known one.
    std::optional<CallRecord> findCall(int key) override
    {
        std::lock_guard guard(mLock);
        const auto it = calls.find(key);
        return it == calls.end() ? std::nullopt : std::optional<CallRecord>(it->second);
    }
    bool bindsAllInterfaces() override { return allInterfaces; }
    void setLocalIpAddress(const std::string& address) override
    {
        std::lock_guard guard(mLock);
        localIp = address;
    }
    void postSendingSignaling(int sessionId, int accountId, std::string message) override
    {
        std::lock_guard guard(mLock);
        copies.push_back({sessionId, accountId, std::move(message)});
    }
    // Empties the list while handing it over, so a second call returns just the copies posted
    // since the first.
    std::vector<Copy> takeCopies()
    {
        std::lock_guard guard(mLock);
        return std::exchange(copies, {});
    }

    std::map<int, CallRecord> calls;
    bool allInterfaces = false;
    // Differs from the source addresses the tests use, so an unchanged value shows that nothing
    // was learned.
    std::string localIp = "10.1.1.1";
    std::vector<Copy> copies;

private:
    std::mutex mLock;
};

}  // namespace Vantrel::test
