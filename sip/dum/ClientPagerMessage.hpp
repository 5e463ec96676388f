#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <deque>
#include <memory>

namespace sip {

class DialogSet;
class DialogUsageManager;

/// A queue of MESSAGEs to one target (RFC 3428): one in flight at a time, the rest sent
/// in order as each is answered, all with one Call-ID and rising CSeq. A failure hands
/// every queued body back (onFailure once for each) and empties the queue.
/// Thread: dialog layer. Owned by its DialogSet until end().
class ClientPagerMessage : public std::enable_shared_from_this<ClientPagerMessage> {
public:
    ClientPagerMessage(DialogUsageManager& dum, DialogSet& set, SipMessage request);

    [[nodiscard]] ClientPagerMessageHandle getHandle() { return ClientPagerMessageHandle(weak_from_this()); }
    /// The request every MESSAGE starts from (add headers here).
    [[nodiscard]] SipMessage& getMessageRequest() noexcept { return mRequest; }
    /// Queues a MESSAGE; QueueFull beyond the queue bound.
    DumResult page(std::string contentType, std::string body);
    [[nodiscard]] std::size_t msgQueued() const noexcept { return mQueue.size(); }
    /// The dialog set the usage belongs to (its application dialog set names the sender).
    [[nodiscard]] DialogSet& dialogSet() const noexcept { return mSet; }
    /// Drops what is queued (not handed back) and ends the usage.
    void end();
    /// Ends the usage for its dialog set (the layer's shutdown, or the application ending
    /// the set): every body still queued, the one in flight too, is handed back failed
    /// with a local `statusCode`, since no answer can reach an ended usage.
    void abandon(int statusCode);

private:
    void sendNext();
    void onResponse(const SipMessage& response);

    DialogUsageManager& mDum;
    DialogSet& mSet;
    SipMessage mRequest;
    std::deque<PagerContents> mQueue;   // front: in flight when mInFlight
    std::uint32_t mCSeq = 1;
    bool mInFlight = false;
    bool mEnded = false;
};

} // namespace sip
