#pragma once

#include "sipua/host/UserAgentHost.hpp"
#include "voicemail/SipLibrary.hpp"

#include <mutex>
#include <string>

namespace Vantrel::voicemail {

/// The voicemail server's window on the linked SIP user-agent library: one library
/// instance (made by `initialize` with the server's call settings and codec preference),
/// one account per tenant on a local port of its own, and the call operations of the
/// sessions. Events are copied by the host and handed to the sink on the library's
/// delivery thread; the library's own event objects never leave the host.
/// Thread: set-up and accounts under the instance manager's instanceMutex; the call
/// operations from the worker threads; the sink is set before initialize and read by
/// the delivery thread (guarded by mSinkLock).
class UserAgentSipLibrary final : public SipLibrary {
public:
    /// Calls at most one library instance serves at a time.
    static constexpr int kMaximumSessions = 100;

    explicit UserAgentSipLibrary(std::string localAddress, MediaPortRanges media = {});
    ~UserAgentSipLibrary() override;

    void setEventSink(EventSink sink) override;
    [[nodiscard]] bool initialize() override;
    void uninitialize() override;
    [[nodiscard]] bool initialized() const override;
    [[nodiscard]] std::int32_t addAccount(const Account& account) override;
    void removeAccount(std::int32_t accountId) override;

    [[nodiscard]] int answerCall(int sessionId) override;
    [[nodiscard]] int hangUp(int sessionId) override;
    [[nodiscard]] int startRecord(int sessionId, const std::string& folder, const std::string& fileName) override;
    [[nodiscard]] int stopRecord(int sessionId) override;
    [[nodiscard]] int enableSentAudioTap(int sessionId, bool on, void* user, AudioTap tap) override;
    [[nodiscard]] std::string headerValue(const std::string& message, const std::string& name) override;
    [[nodiscard]] std::string signalingSource(const std::string& message) override;

private:
    void deliver(const HostEvent& event);

    std::string mLocalAddress;
    MediaPortRanges mMedia;
    std::mutex mSinkLock;
    EventSink mSink; // guarded by mSinkLock
    UserAgentHost mHost;
};

} // namespace Vantrel::voicemail
