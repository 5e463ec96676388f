#pragma once

#include "pbx/b2bua/RoutingReads.hpp"
#include "pbx/b2bua/WarmPace.hpp"

#include "common/util/CommandThread.hpp"
#include "common/util/MonotonicClock.hpp"
#include "common/util/StopSignal.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace VantPBX {

/// Reads the records a call or MESSAGE to or from a phone needs into the Redis read-through
/// cache when the phone binds, off the dialog thread: the extension record (routing,
/// forwarding), its credentials (a caller's admission), the tenant's usage counters (the
/// blacklist check), its groups and their records (an outside-call right, an outbound rule
/// naming groups). A callee is
/// reached only at its bindings, so the dialog thread finds them cached from the first
/// call on. A record the gateway changed was dropped from Redis by the data-access object;
/// the next call reads it through again, and the phone's next refresh warms it anew. A
/// read that fails leaves the cache as it was: the dialog thread's own read still decides.
/// The warms are paced (WarmPace): the calls' own reads go to the same PostgreSQL and Redis,
/// and an unpaced warmer after a burst of registrations held every call's set-up up. It
/// steps back too while `othersWaiting` says others want the processor (the MESSAGE
/// prefetch's reads, new requests waiting for the dialog thread). A binding's refresh warms
/// nothing when its AOR was warmed less than kRewarmAfter ago (every phone refreshes; its
/// records seldom change, and a change drops them from Redis, so the next call reads them
/// through). A destruction ends a rest at once.
/// The clock dates the warms and bounds a step back; the rests themselves (pace, looks at
/// `othersWaiting`) run on the steady clock, which the clock given stands for.
/// The AORs waiting are kept once each, in the order they changed, however many changed
/// at once (a burst of registrations larger than any queue once lost the warms beyond it,
/// so those phones' first calls read PostgreSQL on the dialog thread); a later change of
/// an AOR still waiting only updates whether it is bound, and whether it went unbound
/// meanwhile (then it is warmed anew, however recently it was warmed before).
/// Thread: the store calls onAorModified on the changing thread, which only notes the
/// AOR (mPendingMutex guards the waiting AORs); the reads run on the warmer's own thread,
/// over the connections it was given (used by no other thread). Owns that thread;
/// observes the store from construction to destruction (the bindings already there are
/// warmed at construction), so it must not outlive the store.
class RoutingWarmer final : public sip::RegistrationStore::Observer {
public:
    /// The tenant owning a domain, from any thread; nullopt when none does.
    using TenantOfDomain = std::function<std::optional<std::string>(const std::string& domain)>;
    /// True while reads of more urgent work wait; from the warmer's thread.
    using OthersWaiting = std::function<bool()>;
    static constexpr std::chrono::seconds kRewarmAfter{600};
    /// The longest a warm steps back for others' reads: a steady MESSAGE load delays the
    /// warms, it does not stop them.
    static constexpr std::chrono::milliseconds kLongestStepBack{200};

    RoutingWarmer(sip::RegistrationStore& store, Vantrel::Cache& cache, Vantrel::Persistence& db,
                  TenantOfDomain tenantOf, OthersWaiting othersWaiting = {},
                  const Vantrel::MonotonicClock& clock = Vantrel::MonotonicClock::steady());
    ~RoutingWarmer() override;
    RoutingWarmer(const RoutingWarmer&) = delete;
    RoutingWarmer& operator=(const RoutingWarmer&) = delete;

    void onAorModified(const std::string& aor, const sip::ContactList& contacts) override;
    /// Bindings whose records were read (cache or database); a sample for tests and figures.
    [[nodiscard]] std::uint64_t warmed() const noexcept { return mWarmed; }

private:
    using TimePoint = Vantrel::MonotonicClock::TimePoint;

    /// Takes the waiting AORs one by one until none waits; the warmer's thread.
    void drainPending();
    void warm(const std::string& aor);
    /// Rests while others' reads wait, kLongestStepBack at most; true when stopping.
    [[nodiscard]] bool stepBack();
    [[nodiscard]] bool readRecords(const std::string& aor);

    sip::RegistrationStore& mStore;
    RoutingReads mReads;
    TenantOfDomain mTenantOf;
    OthersWaiting mOthersWaiting;
    const Vantrel::MonotonicClock& mClock;
    std::unordered_map<std::string, TimePoint> mWarmedAt;   // the warmer's thread only
    std::mutex mPendingMutex;
    struct Pending {
        bool bound = false;         // at its last change
        bool unboundSince = false;  // its bindings all went since it was noted: warmed anew
    };
    absl::flat_hash_map<std::string, Pending> mPending;  // the AORs waiting (every REGISTER looks one up)
    std::deque<std::string> mPendingOrder;            // the same AORs, first changed first
    bool mDrainPosted = false;                        // a drain is queued or running
    std::atomic<std::uint64_t> mWarmed{0};
    Vantrel::StopSignal mStopping;         // ends a rest at once; the warms still queued are skipped
    WarmPace mPace;                        // the warmer's thread only
    Vantrel::CommandThread mThread;   // last: stopped before the members its commands use
};

} // namespace VantPBX
