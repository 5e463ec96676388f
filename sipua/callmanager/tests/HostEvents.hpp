#pragma once
// What a host program sees of the library: the events its callback object receives,
// copied out and handed back at once, and a wait for the one a test expects.
#include "sipua/events/AbstractCallbackDispatcher.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::test {

/// The fields of one delivered event that the tests look at.
struct SeenEvent {
    int type = 0;
    int userId = 0;
    int sessionId = 0;
    int statusCode = 0;
    std::string statusText;
    std::string caller;
    std::string callerDisplayName;
    std::string callee;
    std::string calleeDisplayName;
    std::string mimeType;
    std::string mimeSubType;
    std::string data;
    std::string signaling;
    std::string subject;
    std::string forwardTo;
    int subscribeId = 0;
    int messageId = 0;
    std::string waitingAccount;
    int newMessages = 0;
    int oldMessages = 0;
    int urgentNewMessages = 0;
    int urgentOldMessages = 0;
    std::string blfDirection;
    std::string blfDialogId;
    std::string blfDialogState;
    std::string blfRemoteTarget;
};

/// The host's callback object. `release` is the library's Vantrel_releaseCallbackEvent.
/// Thread: onEvent on the library's delivery thread; the rest on the test's thread.
class HostEvents final : public AbstractCallbackDispatcher {
public:
    using Release = void (*)(ICallbackParameters*);
    explicit HostEvents(Release release) : mRelease(release) {}

    void onEvent(ICallbackParameters* event) override
    {
        SeenEvent seen;
        seen.type = event->getEventType();
        seen.userId = event->getUserId();
        seen.sessionId = event->getSessionId();
        seen.statusCode = event->getStatusCode();
        seen.statusText = text(event->getStatusText());
        seen.caller = text(event->getCaller());
        seen.callerDisplayName = text(event->getCallerDisplayName());
        seen.callee = text(event->getCallee());
        seen.calleeDisplayName = text(event->getCalleeDisplayName());
        seen.mimeType = text(event->getMimeType());
        seen.mimeSubType = text(event->getMimeSubType());
        if (event->getMessageData() != nullptr)
            seen.data.assign(reinterpret_cast<const char*>(event->getMessageData()),
                             static_cast<std::size_t>(event->getMessageDataLength()));
        seen.signaling = text(event->getSignaling());
        seen.subject = text(event->getSubject());
        seen.forwardTo = text(event->getForwardTo());
        seen.subscribeId = event->getSubscribeId();
        seen.messageId = event->getMessageId();
        seen.waitingAccount = text(event->getWaitingMessageAccount());
        seen.newMessages = event->getNewMessageCount();
        seen.oldMessages = event->getOldMessageCount();
        seen.urgentNewMessages = event->getUrgentNewMessageCount();
        seen.urgentOldMessages = event->getUrgentOldMessageCount();
        seen.blfDirection = text(event->getBLFDirection());
        seen.blfDialogId = text(event->getBLFDialogId());
        seen.blfDialogState = text(event->getBLFDialogState());
        seen.blfRemoteTarget = text(event->getBLFRemoteTarget());
        mRelease(event);
        {
            std::lock_guard lock(mMutex);
            mEvents.push_back(std::move(seen));
        }
        mWakeup.notify();
    }

    /// The events of a type so far, in delivery order.
    [[nodiscard]] std::vector<SeenEvent> ofType(int type)
    {
        std::lock_guard lock(mMutex);
        std::vector<SeenEvent> found;
        for (const auto& event : mEvents)
            if (event.type == type)
                found.push_back(event);
        return found;
    }

    /// Waits until `count` events of the type came; the last of them.
    [[nodiscard]] std::optional<SeenEvent> waitFor(int type, std::size_t count = 1)
    {
        std::optional<SeenEvent> last;
        (void)test::waitFor(
            [&] {
                const auto found = ofType(type);
                if (found.size() < count)
                    return false;
                last = found[count - 1];
                return true;
            },
            std::chrono::seconds(30), mWakeup);
        return last;
    }

private:
    static std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

    Release mRelease;
    std::mutex mMutex;
    std::vector<SeenEvent> mEvents;   // guarded by mMutex
    Wakeup mWakeup;
};

}  // namespace Vantrel::test
