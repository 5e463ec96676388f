#pragma once
#include "sipua/agent/AgentResult.hpp"
#include "sipua/agent/ExEncryption.hpp"
#include "sipua/agent/SipMessageDecorator.hpp"
#include "sipua/agent/SipMessageDumFeature.hpp"
#include "sipua/headers/FeatureHeaders.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/transaction/SipStack.hpp"

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Vantrel {

/// What the user agent needs of the call manager beyond the decoration's part.
class UserAgentOwner : public DecorationOwner {
public:
    /// The call manager's local IP address text, where transports bind unless they bind
    /// every address.
    [[nodiscard]] virtual std::string localIpAddress() = 0;
};

/// The handlers of the dialog layer's usages; null leaves the layer's own answer
/// (OPTIONS from the master profile, 405 for other requests out of dialog) or, for
/// incoming calls, the agent's own refusal.
struct UserAgentHandlers {
    sip::InviteSessionHandler* invite = nullptr;
    sip::DialogSetHandler* dialogSet = nullptr;
    sip::OutOfDialogHandler* outOfDialog = nullptr;   // OPTIONS, NOTIFY, MESSAGE and REFER
    sip::ClientRegistrationHandler* clientRegistration = nullptr;
    sip::ClientPagerMessageHandler* clientPager = nullptr;
    sip::ServerPagerMessageHandler* serverPager = nullptr;
    sip::ClientSubscriptionHandler* clientSubscription = nullptr;
    sip::ServerSubscriptionHandler* serverSubscription = nullptr;
    sip::ClientPublicationHandler* clientPublication = nullptr;
};

/// The SIP side of the library: the stack with its thread and transports, the dialog
/// layer with the master profile, the outgoing decoration, and the tables from the
/// library's keys (dialog-set keys) to the layer's usages, which the handlers and the
/// outgoing requests fill. Without an invite handler a new call is refused: 404 when
/// its dialog set has no account, else 480.
/// Thread: the constructor, setters and addTransport before start() on the call
/// manager's thread; the layer (process(), the tables, endStaleUsages,
/// requestDumShutdown) on the library's dialog thread under the call manager's lock;
/// addTransport and removeTransport from that thread while running (they wait for the
/// stack thread). The stack thread runs from start() until destruction.
class UserAgent final : public sip::DumShutdownHandler {
public:
    UserAgent(UserAgentOwner& owner, std::string agentName, UserAgentHandlers handlers = {},
              const sip::Clock& clock = sip::SteadyClock::instance());
    ~UserAgent() override;
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;

    /// The certificate and key TLS transports serve (PEM files).
    void setTlsCertificate(std::string certificateFile, std::string privateKeyFile);
    /// "TCP" and "TLS" (any letter case) make those transports, any other name UDP, and
    /// "VERS" an encrypted UDP one (its datagrams all pass the encryption hook; without a
    /// hook every one is dropped, so no plain SIP ever goes over it); the owner's local
    /// address, or every address with allInterfaces. -60008, -60009, -60010 when the
    /// stack refuses it.
    AgentResult addTransport(std::string_view name, bool ipv4, int port, bool allInterfaces, sip::Tuple* opened);
    void removeTransport(std::uint32_t transportId);
    /// The hook of the encrypted transports; it must outlive the agent.
    void setDatagramEncryption(ExEncryption& encryption);

    /// Starts the stack thread (once).
    void start();
    /// One step of the dialog layer, waiting up to maxWait for work.
    std::size_t process(sip::Millis maxWait) { return mDum->process(maxWait); }
    /// How long process() would wait for work, at most maxWait (under the owner's lock), and
    /// that wait with the lock let go (sip::DialogUsageManager::awaitWork).
    [[nodiscard]] sip::Millis idleWait(sip::Millis maxWait) const { return mDum->idleWait(maxWait); }
    void awaitWork(sip::Millis wait) { mDum->awaitWork(wait); }

    /// Ends every call, subscription and publication the tables hold (library shutdown).
    void endStaleUsages();
    /// Sets the shutdown flags and asks the layer to end; onDumCanBeDeleted follows.
    void requestDumShutdown();
    void onDumCanBeDeleted() override { mDumCanBeDeleted = true; }
    [[nodiscard]] bool dumCanBeDeleted() const noexcept { return mDumCanBeDeleted.load(); }
    [[nodiscard]] bool shuttingDown() const noexcept { return mShuttingDown; }

    /// Drops the received REFERs whose subscriptions have ended (answered 408 unanswered,
    /// expired, refused): the layer tells no handler of their end.
    void forgetEndedRefers();
    /// Tells the referrer of a transfer asked of us how the transfer's call, `key`, goes
    /// (RFC 3515 section 2.4.5): a new provisional status keeps the REFER's subscription
    /// active, a final one ends it, and the call's entry in referredCalls goes.
    void notifyReferredCall(int key, const sip::SipMessage& response);
    /// The transfer's call ended with no final answer told: the last NOTIFY says 503.
    void endReferredCall(int key);

    void setSupportedMethods();
    void setSupportedMimeTypes();

    [[nodiscard]] sip::DialogUsageManager& dum() noexcept { return *mDum; }
    [[nodiscard]] sip::SipStack& stack() noexcept { return *mStack; }
    [[nodiscard]] const std::shared_ptr<sip::MasterProfile>& masterProfile() const noexcept { return mMasterProfile; }
    [[nodiscard]] FeatureHeaders& featureHeaders() noexcept { return *mFeatureHeaders; }
    [[nodiscard]] SipMessageDecorator& outboundDecorator() noexcept { return *mDecorator; }

    // The tables, keyed by dialog-set key (dialog thread).
    std::multimap<int, sip::ClientInviteSessionHandle> outgoingSessions;
    std::map<int, std::pair<std::string, std::string>> pendingInvites;   // Call-ID and our tag
    std::map<int, sip::ServerInviteSessionHandle> incomingSessions;
    // At most one per call: the REFER the host was told of, until the host refuses it or
    // sends its INVITE, or its subscription ends.
    std::map<int, std::pair<sip::ServerSubscriptionHandle, sip::InviteSessionHandle>> receivedRefers;
    // A transfer asked of us, by the key of its call, from its INVITE until the referrer
    // has heard the final answer: the REFER's subscription and the last status told.
    struct ReferredCall {
        sip::ServerSubscriptionHandle refer;
        int lastStatus = 100;
    };
    std::map<int, ReferredCall> referredCalls;
    std::map<int, sip::ClientSubscriptionHandle> clientSubscriptions;
    std::map<int, sip::ServerSubscriptionHandle> serverSubscriptions;
    std::map<std::string, sip::ClientPublicationHandle> presencePublications;
    std::map<int, sip::ServerSubscriptionHandle> presenceSubscribers;
    std::int32_t pagerCSeq = 0;

private:
    class UnclaimedCalls;
    void setUpDum(const std::string& agentName);
    void registerSubscriptionHandlers();
    /// Runs work on the stack thread and waits for it once the thread runs; inline before.
    void onStack(const std::function<void()>& work);

    UserAgentOwner& mOwner;
    UserAgentHandlers mHandlers;
    std::unique_ptr<UnclaimedCalls> mUnclaimed;
    // The header store, the feature and the decorator are on the stack's send path:
    // declared before the stack, so that they outlive it.
    std::unique_ptr<FeatureHeaders> mFeatureHeaders;
    std::unique_ptr<SipMessageDumFeature> mFeature;
    std::unique_ptr<SipMessageDecorator> mDecorator;
    std::shared_ptr<sip::MasterProfile> mMasterProfile;
    std::unique_ptr<sip::DialogUsageManager> mDum;
    std::unique_ptr<sip::SipStack> mStack;
    std::string mCertificateFile;
    std::string mPrivateKeyFile;
    bool mStarted = false;
    bool mShuttingDown = false;
    bool mDumShutdownRequested = false;
    std::atomic<bool> mDumCanBeDeleted{false};
};

}  // namespace Vantrel
