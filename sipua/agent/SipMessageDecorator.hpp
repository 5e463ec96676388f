#pragma once
#include "sipua/agent/DecorationOwner.hpp"

#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <atomic>
#include <memory>

namespace Vantrel {

/// The last look at every message before the stack writes it: a REGISTER tells the call
/// manager which local address the stack chose (when its transports bind every address),
/// and, while enabled, each message is copied to the host as event 24.
/// Thread: decorateMessage on the stack thread; setEnabled from any thread.
class SipMessageDecorator {
public:
    explicit SipMessageDecorator(DecorationOwner& owner, int enabled = 0) : mOwner(owner), mEnabled(enabled) {}

    void decorateMessage(sip::SipMessage& message, const sip::Tuple& source, const sip::Tuple& destination);
    /// Nothing to undo: the decorator changes no message.
    void rollbackMessage(sip::SipMessage&) {}
    [[nodiscard]] std::unique_ptr<SipMessageDecorator> clone() const;
    [[nodiscard]] bool copyToStackCancels() const noexcept { return false; }
    [[nodiscard]] bool copyToStackFailureAcks() const noexcept { return false; }
    /// Switches the copies (event 24) on (not 0) or off (0).
    void setEnabled(int enabled) noexcept { mEnabled.store(enabled); }
    [[nodiscard]] int enabled() const noexcept { return mEnabled.load(); }

private:
    DecorationOwner& mOwner;
    std::atomic<int> mEnabled;
};

}  // namespace Vantrel
