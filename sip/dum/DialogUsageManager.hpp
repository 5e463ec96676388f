#pragma once
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/DumResult.hpp"
#include "sip/dum/DumSettings.hpp"
#include "sip/dum/DumStatistics.hpp"
#include "sip/dum/EventSettings.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/InviteSessionHandler.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/dum/RegistrationHandlers.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TimerQueue.hpp"
#include "sip/transaction/TransactionUser.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/util/Random.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sip {

class Dialog;
class DialogSet;
class DnsResolver;
class KeepAliveManager;
class DialogEventHandler;
class DialogEventStateManager;
class EventUsages;
class PublicationPersistenceManager;
class ServerPublicationHandler;
class ClientPublicationHandler;
class ClientPagerMessageHandler;
class ServerPagerMessageHandler;
class RegistrationStore;
class ServerAuthManager;
class ClientAuthManager;
class SipStack;
class TransactionBridge;
struct UserAuthInfo;


/// The dialog usage layer: the SipStack's transaction user, turning transactions into
/// dialog sets, dialogs and usages (invite sessions, registrations) and calling the
/// application's handlers. It runs on its own thread (run()/stop()) or is pumped by its
/// owner through process(); either way one thread, the layer's thread, owns every dialog
/// set, usage and handler call. Between the stack thread and the layer's thread a bounded
/// queue runs each way; commands posted from any thread join the inbound one and run in
/// order, delayed ones on the injected clock. Under load the layer pushes back instead of
/// losing work: a new request is answered 503 with Retry-After by the stack thread, before
/// the layer takes it on, while either queue is past its mark (DumSettings); what the work
/// already taken sends and receives keeps its room, and what is lost all the same is
/// counted in statistics().
/// Thread: the constructor, setters and attach() before run()/the first process(); post()
/// and postDelayed() from any thread; the rest on the layer's thread.
/// Owns: dialog sets (and through them the application's dialog sets and usages), its
/// timers, the transaction bridge; not the stack, profile, handlers or stores.
class DialogUsageManager : public TransactionUser {
public:
    using Command = std::function<void()>;
    using ResponseHandler = std::function<void(const SipMessage& response)>;
    using RequestId = std::uint64_t;

    explicit DialogUsageManager(const Clock& clock = SteadyClock::instance(), DumSettings settings = {},
                                Random& random = DefaultRandom::instance());
    ~DialogUsageManager() override;
    DialogUsageManager(const DialogUsageManager&) = delete;
    DialogUsageManager& operator=(const DialogUsageManager&) = delete;

    /// The stack whose transaction user this layer is (constructed with it), and an
    /// optional resolver for host names (numeric hosts need none).
    void attach(SipStack& stack, DnsResolver* resolver = nullptr);

    // Set-up (before running).
    void setMasterProfile(std::shared_ptr<MasterProfile> profile);
    [[nodiscard]] const std::shared_ptr<MasterProfile>& getMasterProfile() const noexcept { return mProfile; }
    void setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> factory);
    void setInviteSessionHandler(InviteSessionHandler* handler) { mInviteHandler = handler; }
    void setDialogSetHandler(DialogSetHandler* handler) { mDialogSetHandler = handler; }
    void setRedirectHandler(RedirectHandler* handler) { mRedirectHandler = handler; }
    void addOutOfDialogHandler(std::string_view method, OutOfDialogHandler* handler);
    void setServerRegistrationHandler(ServerRegistrationHandler* handler) { mServerRegHandler = handler; }
    void setClientRegistrationHandler(ClientRegistrationHandler* handler) { mClientRegHandler = handler; }
    void setRegistrationPersistenceManager(RegistrationStore* store) { mRegStore = store; }
    /// Incoming requests are authenticated first (before any handler sees them).
    void setServerAuthManager(std::shared_ptr<ServerAuthManager> manager) { mServerAuth = std::move(manager); }
    /// Our requests answer 401/407 with the profile's credentials.
    void setClientAuthManager(std::unique_ptr<ClientAuthManager> manager);
    /// Keeps the flows of our outbound registrations alive (RFC 5626 section 4.4).
    void setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager);
    [[nodiscard]] KeepAliveManager* keepAliveManager() const noexcept { return mKeepAlive.get(); }
    /// Makes the layer report every INVITE dialog's state changes to `handler` (RFC 4235);
    /// the manager lives as long as the layer. A second call replaces the first manager.
    DialogEventStateManager* createDialogEventStateManager(DialogEventHandler& handler);
    [[nodiscard]] DialogEventStateManager* dialogEventStateManager() const noexcept { return mDialogEvents.get(); }

    // Threads.
    /// Starts the layer's own thread (the PBX); stop() ends and joins it.
    void run();
    void stop();
    /// Owner-pumped mode: runs due timers and queued work, waiting up to maxWait for
    /// some; returns how many items ran.
    std::size_t process(Millis maxWait = Millis(0));
    /// Owner-pumped mode, for an owner that holds a lock of its own around process():
    /// idleWait() (under that lock) tells how long process() would wait for work, at most
    /// maxWait, and awaitWork() waits that long with the lock let go, running nothing, and
    /// returns early when work is queued or a timer is scheduled meanwhile. Held through
    /// the wait, the owner's lock is taken again the moment it is let go, and another
    /// thread waiting for it may never get it.
    /// Thread: idleWait() the layer's thread; awaitWork() the owner's, outside process().
    [[nodiscard]] Millis idleWait(Millis maxWait) const;
    void awaitWork(Millis wait);

    /// Runs cmd on the layer's thread, after everything posted before it.
    DumResult post(Command cmd);
    /// Runs cmd on the layer's thread once `after` has passed on the layer's clock.
    DumResult postDelayed(Millis after, Command cmd);
    /// A credential look-up answered by a worker thread (ServerAuthManager::requestCredential).
    DumResult post(const UserAuthInfo& info);
    /// As post(info), but the layer's thread is left asleep: a thread answering several
    /// look-ups at once calls wake() after the last, so that the layer's thread, sharing a
    /// core with it, is not switched to for each answer.
    DumResult postQuietly(const UserAuthInfo& info);
    /// Wakes the layer's thread for what was posted quietly.
    void wake();
    /// On the layer's thread: runs fn when the current batch of queued items has run (at
    /// once outside process()), so that work handed to another thread item by item wakes
    /// that thread once per batch.
    void atBatchEnd(std::function<void()> fn);
    /// An authenticated request goes on to its handler (ServerAuthManager); `user` is the
    /// digest user its credentials proved.
    void resumeRequest(TransactionId id, const SipMessage& request, const Tuple& local, const std::string& user = {});
    /// Inside a handler of a received request: our address it arrived at (the datagram's
    /// destination on a wildcard bind, else the transport's own address); unspecified
    /// outside a request handler or when the transport did not tell.
    [[nodiscard]] boost::asio::ip::address requestArrivalAddress() const;
    /// Inside a handler of a received request: the digest user whose credentials it carried
    /// (ServerAuthManager); empty when it was not challenged or outside a request handler.
    [[nodiscard]] const std::string& requestAuthUser() const noexcept { return mRequestAuthUser; }

    /// Ends every usage, then calls handler->onDumCanBeDeleted() on the layer's thread.
    void shutdown(DumShutdownHandler* handler);

    // Usages (layer's thread).
    /// An INVITE to target; send it with send(). Offer null: late offer.
    [[nodiscard]] SipMessage makeInviteSession(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                               const SdpContents* offer,
                                               std::shared_ptr<AppDialogSet> appDialogSet = nullptr);
    /// A REGISTER for the profile's default From (or aor); send it with send().
    [[nodiscard]] SipMessage makeRegistration(const NameAddr& aor, std::shared_ptr<UserProfile> profile,
                                              std::uint32_t expires = 0,
                                              std::shared_ptr<AppDialogSet> appDialogSet = nullptr);
    /// An out-of-dialog request (OPTIONS, MESSAGE, ...); answers reach the OutOfDialogHandler.
    [[nodiscard]] SipMessage makeOutOfDialogRequest(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                    std::string_view method);
    /// Sends a request made by a make...() above.
    DumResult send(SipMessage request);

    // Flows (RFC 5626; layer's thread).
    /// Every request of the request's dialog set (it, its CANCEL and ACK, later requests in
    /// its dialogs) leaves only over `flow`, e.g. a registered contact's connection or
    /// WebSocket (ContactInstanceRecord::receivedFrom); a flow that is gone answers the
    /// request with a local 430 (Flow Failed). Call before send().
    void setFlow(const SipMessage& request, const Tuple& flow);
    /// The flow the requests of the set (Call-ID, our tag) keep to, if any.
    [[nodiscard]] const Tuple* flowOf(std::string_view callId, std::string_view localTag) const;
    /// The peer's flow a request still being answered came over (empty tuple: unknown).
    [[nodiscard]] Tuple requestSource(TransactionId id) const;
    /// The peer's flow the response now being handled came over (the registrar's
    /// connection for a REGISTER), valid inside a response handler.
    [[nodiscard]] const Tuple& responseSource() const noexcept { return mResponseSource; }
    /// A keep-alive over flow (KeepAliveManager); one that cannot be written fails the flow.
    void sendKeepAlive(const Tuple& flow, bool stun);
    /// The flow is gone (closed, or a keep-alive unanswered): the keep-alive manager and
    /// the registrations over it hear of it.
    void flowFailed(const Tuple& flow);

    // For the usages (layer's thread).
    RequestId sendRequest(SipMessage request, const UserProfile& profile, ResponseHandler onResponse,
                          bool addContact = true);
    /// Called once when the request's transaction has ended (INVITE: after Timer D or M).
    void setRequestEndedHandler(RequestId id, std::function<void()> onEnded);
    /// CANCEL with extra header fields (Reason, RFC 3326).
    void cancelRequest(RequestId id, std::vector<std::pair<std::string, std::string>> headers = {});
    void sendAck(SipMessage ack);
    void sendResponse(TransactionId id, SipMessage response, bool addContact = false);
    /// A response to request with the layer's common headers (Server, Allow/Supported on
    /// 2xx to OPTIONS and INVITE, Retry-After on 503).
    [[nodiscard]] SipMessage makeResponse(const SipMessage& request, int status, std::string_view reason = {},
                                          std::string_view toTag = {}) const;
    std::uint64_t scheduleTimer(Millis after, Command cmd);
    void cancelTimer(std::uint64_t timer);
    [[nodiscard]] std::string makeTag() { return mRandom.hex(16); }
    [[nodiscard]] Random& random() noexcept { return mRandom; }
    [[nodiscard]] const Clock& clock() const noexcept { return mClock; }
    /// The stack's T1 (set before the stack runs), for the layer's own retransmissions.
    [[nodiscard]] Millis t1() const;
    [[nodiscard]] InviteSessionHandler* inviteHandler() const noexcept { return mInviteHandler; }
    [[nodiscard]] DialogSetHandler* dialogSetHandler() const noexcept { return mDialogSetHandler; }
    [[nodiscard]] RedirectHandler* redirectHandler() const noexcept { return mRedirectHandler; }
    [[nodiscard]] ServerRegistrationHandler* serverRegistrationHandler() const noexcept { return mServerRegHandler; }
    [[nodiscard]] ClientRegistrationHandler* clientRegistrationHandler() const noexcept { return mClientRegHandler; }
    [[nodiscard]] RegistrationStore* registrationStore() const noexcept { return mRegStore; }
    /// Keeps a usage alive until the current event has been handled (usages end inside
    /// their own callbacks).
    void retire(std::shared_ptr<void> usage) { mRetired.push_back(std::move(usage)); }
    void dialogSetMayBeFinished(DialogSet* set) { mMaybeFinished.insert(set); }
    [[nodiscard]] DialogSet* findDialogSet(std::string_view callId, std::string_view localTag) const;
    void destroyDialogSet(DialogSet* set);

    /// What a Replaces header (RFC 3891 section 3) names: a live invite session (status 0),
    /// or the status to refuse the INVITE with: 481 when no dialog matches or it is an early
    /// dialog we did not start, 603 when it has ended, 486 when it is confirmed and the
    /// header says early-only.
    struct ReplacesMatch {
        InviteSessionHandle session;
        int status = 481;
    };
    [[nodiscard]] ReplacesMatch findInviteSession(const DialogRef& replaces) const;
    /// An invite session ended: remembered a while for findInviteSession's 603.
    void noteEndedDialog(std::string_view callId, std::string_view localTag, std::string_view remoteTag);

    /// Re-tunes congestion refusal while running (a settings reload): new requests
    /// get 503 once `inboundLimit` items wait or the last wait passed `toleranceMs`
    /// (0: no wait check). The queue keeps the room it was built with, so a limit
    /// above the constructed inboundQueueSize is bounded by that room.
    /// Thread: any thread; the next new request sees it.
    void setCongestionLimits(std::size_t inboundLimit, std::uint32_t toleranceMs);

    /// Sees every new request (no To tag) let in, on the stack thread, just before it joins
    /// the queue for the layer's thread: for work that can start while the request waits
    /// there (reading what handling it will read). It must neither block nor throw.
    /// Thread: set before run(); called on the stack thread.
    using NewRequestObserver = std::function<void(const SipMessage& request)>;
    void setNewRequestObserver(NewRequestObserver observer) { mNewRequestObserver = std::move(observer); }

    [[nodiscard]] std::size_t congestionQueueLimit() const { return mCongestionQueueLimit.load(); }
    [[nodiscard]] std::uint32_t congestionToleranceMs() const { return mCongestionToleranceMs.load(); }

    /// Statistics and tests.
    [[nodiscard]] std::size_t dialogSetCount() const noexcept { return mDialogSets.size(); }
    [[nodiscard]] std::size_t inboundDepth() const { return mInbound.size(); }
    [[nodiscard]] std::size_t outboundDepth() const { return mOutbound.size(); }
    /// Timers armed on the layer's clock and not yet fired or cancelled. Layer's thread.
    [[nodiscard]] std::size_t timerCount() const noexcept { return mTimers.size(); }
    /// New requests (no To tag) queued for the layer's thread and not yet dispatched. Any
    /// thread, without a lock: work that can wait looks at it to stay out of the way.
    [[nodiscard]] std::size_t newRequestsWaiting() const noexcept { return mQueuedNew.load(std::memory_order_relaxed); }
    /// Any thread.
    [[nodiscard]] DumStatistics statistics() const;

    // Event usages: subscriptions and pager messages (layer's thread but the setters).
    /// A handler per event package; SUBSCRIBEs of other packages get 489 with Allow-Events.
    void addServerSubscriptionHandler(std::string_view event, ServerSubscriptionHandler* handler);
    void addClientSubscriptionHandler(std::string_view event, ClientSubscriptionHandler* handler);
    [[nodiscard]] ServerSubscriptionHandler* getServerSubscriptionHandler(std::string_view event) const;
    [[nodiscard]] ClientSubscriptionHandler* getClientSubscriptionHandler(std::string_view event) const;
    void setClientPagerMessageHandler(ClientPagerMessageHandler* handler);
    void setServerPagerMessageHandler(ServerPagerMessageHandler* handler);
    void setEventSettings(const EventSettings& settings);
    [[nodiscard]] EventUsages& events() const;
    /// A SUBSCRIBE to target for the event package; send it with send().
    [[nodiscard]] SipMessage makeSubscription(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                              std::string_view event, std::uint32_t expires,
                                              std::shared_ptr<AppDialogSet> appDialogSet = nullptr);
    /// A queue of MESSAGEs to target (RFC 3428), one in flight at a time.
    [[nodiscard]] ClientPagerMessageHandle makePagerMessage(const NameAddr& target,
                                                            std::shared_ptr<UserProfile> profile = nullptr,
                                                            std::shared_ptr<AppDialogSet> appDialogSet = nullptr);
    /// Runs fn for every live server subscription of the event (every event when empty)
    /// whose document key (user@host of its Request-URI) is documentKey.
    void applyToServerSubscriptions(std::string_view documentKey, std::string_view event,
                                    const std::function<void(ServerSubscriptionHandle)>& fn);
    /// Ends every server subscription with a terminated NOTIFY giving reason.
    void endAllServerSubscriptions(SubscriptionEndReason reason = SubscriptionEndReason::Deactivated);
    /// PUBLISH for the event package is served (RFC 3903); others get 489.
    void addServerPublicationHandler(std::string_view event, ServerPublicationHandler* handler);
    /// Where publications are kept (an in-memory store of the layer's own when none is set).
    void setPublicationPersistenceManager(PublicationPersistenceManager* store);
    [[nodiscard]] PublicationPersistenceManager& publications();
    void setClientPublicationHandler(ClientPublicationHandler* handler);
    /// Publishes the document for the event to target (RFC 3903), now; refreshed until end().
    ClientPublicationHandle makePublication(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                            std::string contentType, std::string body, std::string_view event,
                                            std::uint32_t expires);
    /// REFER in the session's dialog (RFC 3515; Refer-Sub: false asks for none, RFC 4488);
    /// onReferAccepted or onReferRejected follows, then the "refer" subscription's NOTIFYs.
    /// Referred-By (RFC 3892) names `referredBy` when given, else the dialog's local party.
    DumResult refer(InviteSessionHandle session, const NameAddr& referTo, bool referSub = true,
                    const NameAddr* referredBy = nullptr);
    /// Attended transfer: the Refer-To carries the dialog of `replaced` as Replaces.
    DumResult referWithReplaces(InviteSessionHandle session, const NameAddr& target, InviteSessionHandle replaced,
                                bool referSub = true, const NameAddr* referredBy = nullptr);
    /// An INVITE to a REFER's target: Refer-To without its headers, the embedded Replaces
    /// and headers, Referred-By (RFC 3892; the REFER's From when it had none).
    [[nodiscard]] SipMessage makeInviteSessionFromRefer(const SipMessage& refer, std::shared_ptr<UserProfile> profile,
                                                        const SdpContents* offer,
                                                        std::shared_ptr<AppDialogSet> appDialogSet = nullptr);
    /// The invite session a Replaces or Target-Dialog names (RFC 3891, RFC 4538): tags
    /// as the sender of the request saw them (its to-tag/remote-tag is our local tag).
    [[nodiscard]] InviteSessionHandle findInviteSession(std::string_view callId, std::string_view localTag,
                                                        std::string_view remoteTag) const;

    // TransactionUser (stack thread): queued for the layer's thread.
    void onRequest(TransactionId id, SipMessage&& request, const Tuple& source, const Tuple& local) override;
    void onResponse(TransactionId id, const SipMessage& response, const ResponseOrigin& origin) override;
    void onAck(const SipMessage& ack, const Tuple& source, const Tuple& local) override;
    void onCancel(TransactionId inviteId, const SipMessage& cancel) override;
    void onAckTimeout(TransactionId id) override;
    void onTerminated(TransactionId id) override;
    void onFlowClosed(const Tuple& flow) override;
    void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) override;

private:
    friend class TransactionBridge;
    struct Item {
        SteadyTime enqueued;
        Command run;
    };
    struct Outbound {
        SteadyTime enqueued;
        std::function<void(TransactionBridge&)> work;
    };
    struct PendingRequest {
        SipMessage request;
        ResponseHandler handler;
        std::shared_ptr<const UserProfile> profile;
        std::uint64_t stackKey = 0;
        bool addContact = true;
        std::function<void()> onEnded;
        bool isInvite = false;
        std::set<std::string> answeredNonces;
    };

    /// mustQueue: an event of work already taken, whose loss is counted.
    bool enqueue(Command cmd, bool mustQueue);
    /// Counts an item the full inbound queue refused; returns false.
    bool refusedItem(bool mustQueue);
    /// Posts the outbound queue's drain to the stack thread unless one is posted.
    void postDrain();
    /// The command that hands a credential look-up's answer to the server auth manager.
    Command authAnswer(const UserAuthInfo& info);
    /// Layer's thread, within process(): posts the drain if sends were held for it.
    void flushSends();
    static constexpr std::size_t kItemsPerStackWake = 16;
    /// Stack thread: whether a new request must be refused now (a queue past its mark).
    [[nodiscard]] bool overloaded() const;
    /// Any thread: whether the messages waiting for the stack thread are past the mark and
    /// the oldest has waited beyond the tolerance (the stack does not keep up).
    [[nodiscard]] bool outboundStalled() const;
    /// Stack thread: 503 with Retry-After, from the transaction layer itself.
    void refuse(TransactionId id, const SipMessage& request);
    void runItem(Item& item);
    void afterItem();
    void dispatchRequest(TransactionId id, const SipMessage& request, const Tuple& local);
    void handleNewRequest(TransactionId id, const SipMessage& request, const Tuple& local);
    void handleInDialogRequest(TransactionId id, const SipMessage& request, const Tuple& local);
    void handleInvite(TransactionId id, const SipMessage& request, const Tuple& local);
    void onStackResponse(std::uint64_t stackKey, const SipMessage& response, bool local);
    void handleStackResponse(std::uint64_t stackKey, const SipMessage& response);
    void handleStackTerminated(std::uint64_t stackKey);
    void handleAck(const SipMessage& ack);
    void handleCancel(TransactionId inviteId, const SipMessage& cancel);
    void handleAckTimeout(TransactionId id);
    void handleOutOfDialog(TransactionId id, const SipMessage& request);
    void handleRegister(TransactionId id, const SipMessage& request, const Tuple& local);
    void answerOptions(TransactionId id, const SipMessage& request);
    [[nodiscard]] bool checkExtensionsAndContent(TransactionId id, const SipMessage& request);
    [[nodiscard]] bool retryWithCredentials(RequestId id, PendingRequest& pending, const SipMessage& response);
    /// The dialog a request we send belongs to (by its tags); null outside dialogs.
    [[nodiscard]] Dialog* dialogOf(const SipMessage& request) const;
    DumResult sendRegistration(DialogSet& set, SipMessage request);
    void reply(TransactionId id, const SipMessage& request, int status, std::string_view reason = {});
    void transmit(RequestId id, PendingRequest& pending);
    void endRequest(RequestId id);
    void postToStack(std::function<void(TransactionBridge&)> work);
    /// Stack thread: runs a few batches of kOutboundBatch queued sends, then yields to the stack.
    void drainOutbound();
    static constexpr std::size_t kOutboundBatch = 32;
    [[nodiscard]] bool isMergedRequest(const SipMessage& request);
    [[nodiscard]] std::shared_ptr<AppDialogSet> newAppDialogSet(const SipMessage& request);
    DialogSet& addDialogSet(std::unique_ptr<DialogSet> set);
    void checkShutdownDone();
    /// The shutdown's grace ran out: ends and destroys every set still held.
    void endWhatShutdownLeft();
    void endAll();
    void rememberInboundFlow(const DialogSet& set, TransactionId id, const SipMessage& request);
    // Event usages (DumEvents.cpp).
    [[nodiscard]] bool handleNewEventRequest(TransactionId id, const SipMessage& request, const Tuple& local);
    [[nodiscard]] bool handleInDialogEventRequest(TransactionId id, const SipMessage& request, const Tuple& local);
    [[nodiscard]] bool sendEventRequest(SipMessage& request, DialogSet* set, DumResult& result);
    void handleNewSubscribe(TransactionId id, const SipMessage& request, const Tuple& local);
    [[nodiscard]] bool subscribeExpires(TransactionId id, const SipMessage& request, ServerSubscriptionHandler& handler,
                                        std::uint32_t& expires);
    void handlePublish(TransactionId id, const SipMessage& request);
    void armPublicationExpiry(const std::string& event, const std::string& key, const std::string& eTag,
                              std::uint32_t expires);
    void cancelPublicationExpiry(const std::string& event, const std::string& key, const std::string& eTag);
    void handleInDialogRefer(TransactionId id, const SipMessage& request, Dialog& dialog);
    void handleNewRefer(TransactionId id, const SipMessage& request, const Tuple& local);
    void startServerSubscription(TransactionId id, const SipMessage& request, Dialog& dialog,
                                 ServerSubscriptionHandler& handler, std::uint32_t expires, bool fromRefer);

    const Clock& mClock;
    DumSettings mSettings;
    Random& mRandom;
    SipStack* mStack = nullptr;
    std::unique_ptr<TransactionBridge> mBridge;
    std::shared_ptr<MasterProfile> mProfile;
    std::unique_ptr<AppDialogSetFactory> mFactory;
    InviteSessionHandler* mInviteHandler = nullptr;
    DialogSetHandler* mDialogSetHandler = nullptr;
    RedirectHandler* mRedirectHandler = nullptr;
    ServerRegistrationHandler* mServerRegHandler = nullptr;
    ClientRegistrationHandler* mClientRegHandler = nullptr;
    RegistrationStore* mRegStore = nullptr;
    std::shared_ptr<ServerAuthManager> mServerAuth;
    std::unique_ptr<ClientAuthManager> mClientAuth;
    std::unique_ptr<KeepAliveManager> mKeepAlive;
    std::unique_ptr<DialogEventStateManager> mDialogEvents;
    std::map<std::string, OutOfDialogHandler*, std::less<>> mOutOfDialogHandlers;
    std::shared_ptr<EventUsages> mEvents;

    // Inbound: stack thread and posters -> layer's thread; outbound the other way.
    BoundedFifo<Item> mInbound;
    BoundedFifo<Outbound> mOutbound;
    std::atomic<bool> mOutboundPosted{false};   // a drain of mOutbound is posted to the stack
    bool mLayerWakePosted = false;               // stack thread: a wake of the layer's thread is posted
    bool mSendsDue = false;                      // layer's thread: sends held within process() since the last flush
    std::vector<std::function<void()>> mBatchEnd;   // layer's thread: atBatchEnd() work of the running batch
    std::atomic<std::int64_t> mLastWaitMs{0};
    std::atomic<bool> mAcceptingNew{true};
    // Congestion bounds read by the stack thread, set from any thread.
    std::atomic<std::size_t> mCongestionQueueLimit;
    std::atomic<std::uint32_t> mCongestionToleranceMs;
    std::atomic<std::uint64_t> mRefused{0};
    std::atomic<std::size_t> mQueuedNew{0};   // new requests let in, not yet dispatched
    NewRequestObserver mNewRequestObserver;    // set before run(); the stack thread calls it
    std::atomic<std::uint64_t> mOutboundDropped{0};
    std::atomic<std::uint64_t> mInboundDropped{0};

    // Layer's thread.
    TimerQueue mTimers;
    absl::flat_hash_map<std::string, std::unique_ptr<DialogSet>> mDialogSets;      // Call-ID '\n' local tag
    std::unordered_map<TransactionId, std::string> mServerInvites;                  // open server INVITE -> set key
    std::unordered_map<TransactionId, std::string> mAwaitingAck;                    // 2xx-answered INVITE -> set key
    std::unordered_map<RequestId, PendingRequest> mPending;
    std::unordered_map<std::uint64_t, RequestId> mStackKeys;
    /// A request of the merged-request check stands as a 64-bit digest of its From tag,
    /// Call-ID and CSeq, its branch as one of the branch: a table of hundreds of thousands
    /// of strings cost a REGISTER more than its digest check. Two requests of one digest
    /// (a chance of about one in 10^13 among a table's 32 s of them) are taken as the same.
    /// The table is open-addressed: with a node per entry every look-up and every expiry
    /// missed the cache, a tenth of the dialog thread under a REGISTER load.
    struct RecentRequest {
        SteadyTime seen;
        std::uint64_t branch = 0;
    };
    absl::flat_hash_map<std::uint64_t, RecentRequest> mRecentRequests;              // merged-request check (482)
    std::deque<std::pair<SteadyTime, std::uint64_t>> mRecentOrder;                  // its keys, oldest first
    std::string mRecentKey;                                                         // the key being digested
    absl::flat_hash_set<std::string> mEndedDialogs;                                 // Call-ID, tags of ended sessions
    std::deque<std::pair<SteadyTime, std::string>> mEndedOrder;                     // the same, oldest first
    std::set<DialogSet*> mMaybeFinished;
    std::vector<std::shared_ptr<void>> mRetired;
    RequestId mLastRequestId = 0;
    std::uint64_t mLastStackKey = 0;
    DumShutdownHandler* mShutdownHandler = nullptr;
    bool mShuttingDown = false;
    bool mShutdownDone = false;
    std::uint32_t mCSeqSeed = 1;
    absl::flat_hash_map<std::string, Tuple> mSetFlows;                              // set key -> flow
    std::unordered_map<TransactionId, Tuple> mRequestSources;                      // open server transactions
    Tuple mResponseSource;
    Tuple mRequestLocal;            // the request being dispatched: where it arrived
    std::string mRequestAuthUser;   // and the digest user it proved

    std::thread mThread;
    std::atomic<bool> mStop{false};
};

} // namespace sip
