#pragma once

#include "pbx/b2bua/B2BUA.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"
#include "sip/message/Uri.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sip {
class DialogUsageManager;
class RegistrationStore;
} // namespace sip

namespace VantPBX {

class PagerMessageSession;

/// The address of record a URI names for matching conversations: scheme, user, host in
/// lower case, the port only when it is not the default 5060.
[[nodiscard]] sip::Uri pagerAor(const sip::Uri& uri);

/// SIP MESSAGE relay (RFC 3428): the layer's pager handlers, a router per MESSAGE, and the
/// registry of live conversations (handle order) with their linger time and sweep. Target
/// sessions are found by the (sender, target) pairs they serve, not by visiting them all;
/// expired conversations are swept at most once a second of the clock, before a look-up
/// and by a timer of the layer.
/// Thread: dialog layer (isOnPagerSession too: the ring groups ask it there).
/// Owns the registry's references to the sessions.
class PagerService final : public sip::ServerPagerMessageHandler, public sip::ClientPagerMessageHandler {
public:
    /// Wall time in whole seconds (tests move it).
    using Clock = std::function<std::uint64_t()>;
    /// The linger setting in seconds; 0 keeps the last one (300 at first).
    using LingerSetting = std::function<std::uint32_t()>;
    static constexpr std::uint32_t kDefaultLinger = 300;
    static constexpr std::chrono::milliseconds kSweepInterval{1000};
    /// What runs back on the dialog thread after the reads aside: `late` when the dialog
    /// layer refused it at first (its queue full) and took it only on a later try, so the
    /// MESSAGE is refused (503) instead of routed.
    using AfterReads = std::function<void(bool late)>;
    /// Reads what routing from `sender` to `target` takes off the dialog thread, then runs
    /// `route` back on the dialog thread, the records it read at hand; false when it takes no
    /// more work, and `route` never runs.
    using RoutingAhead = std::function<bool(sip::Uri sender, sip::Uri target, AfterReads route)>;

    /// Without `ahead` the dialog thread reads what routing takes itself.
    PagerService(sip::DialogUsageManager& dum, B2BUA& b2bua, sip::RegistrationStore& registrations, Clock clock,
                 LingerSetting linger, RoutingAhead ahead = {});
    ~PagerService() override;
    PagerService(const PagerService&) = delete;
    PagerService& operator=(const PagerService&) = delete;

    void onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message) override;
    void onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status) override;
    void onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status, sip::PagerContents contents) override;

    /// Registers a session; its handle.
    std::uint64_t add(std::shared_ptr<PagerMessageSession> session);
    void remove(std::uint64_t handle);
    /// Ends every expired conversation now.
    void cleanupExpiredPagerSessions();
    bool getEstablishedPagerSessions(const sip::Uri& sender, const sip::Uri& target,
                                     std::vector<PagerMessageSession*>& out);
    [[nodiscard]] bool isOnPagerSession(const sip::Uri& a, const sip::Uri& b) const;
    [[nodiscard]] std::size_t sessionCount() const noexcept { return mSessions.size(); }
    /// Runs `route` on the dialog thread once the records routing from `sender` to `target`
    /// takes were read aside; false (and `route` not kept) when no reads go aside: the
    /// caller routes at once, reading on this thread.
    bool routeAfterReads(const sip::Uri& sender, const sip::Uri& target, AfterReads route);
    /// True while MESSAGEs from `sender` to `target` wait for their reads: a later one of
    /// the pair queues behind them, whatever sessions it finds, and keeps its place.
    [[nodiscard]] bool hasMessagesAside(const sip::Uri& sender, const sip::Uri& target) const;
    /// The sender's live binding whose host and port are those of `viaHost`/`viaPort`.
    bool findSenderContact(const sip::Uri& senderAor, const std::string& viaHost, std::uint16_t viaPort,
                           sip::Uri& contact, std::vector<sip::NameAddr>& routeSet);

    [[nodiscard]] std::uint64_t now() const { return mClock(); }
    [[nodiscard]] std::uint32_t lingerTime();
    [[nodiscard]] B2BUA& b2bua() noexcept { return mB2bua; }
    [[nodiscard]] sip::DialogUsageManager& dum() noexcept { return mDum; }
    /// Ends every conversation (shutdown).
    void endAll();

private:
    [[nodiscard]] static PagerMessageSession* sessionOf(const sip::ClientPagerMessageHandle& h);
    /// The registry's key of the ordered pair (a, b).
    [[nodiscard]] static std::string pairKey(const sip::Uri& a, const sip::Uri& b);
    /// The target sessions registered under the pair, in handle order.
    [[nodiscard]] std::vector<PagerMessageSession*> sessionsOfPair(const sip::Uri& a, const sip::Uri& b) const;
    /// Sweeps when the clock moved on to another second since the last sweep.
    void sweepIfDue();
    void scheduleSweep();

    sip::DialogUsageManager& mDum;
    B2BUA& mB2bua;
    sip::RegistrationStore& mRegistrations;
    Clock mClock;
    LingerSetting mLingerSetting;
    RoutingAhead mRoutingAhead;
    /// MESSAGEs waiting for their reads aside, by pair.
    std::unordered_map<std::string, unsigned> mAside;
    std::uint32_t mLinger = kDefaultLinger;
    std::uint64_t mNextHandle = 1;
    std::map<std::uint64_t, std::shared_ptr<PagerMessageSession>> mSessions;
    /// Target sessions by each pair they answer for: (creator, dialled target) and
    /// (route target, route from); handles ascending.
    std::unordered_map<std::string, std::vector<std::uint64_t>> mByPair;
    std::unordered_map<std::uint64_t, std::vector<std::string>> mPairsOf;
    std::uint64_t mLastSweep = 0;
    /// Dropped with the service: a sweep timer still queued then does nothing.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};

} // namespace VantPBX
