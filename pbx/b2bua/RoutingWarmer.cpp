#include "pbx/b2bua/RoutingWarmer.hpp"

#include "common/log/Logger.hpp"
#include "sip/message/Uri.hpp"

#include <algorithm>
#include <chrono>

namespace VantPBX {
namespace {

// The warmer's commands: the drains of the waiting AORs, one at a time.
constexpr std::size_t kQueueCapacity = 16;
// After each warm the warmer rests nine times as long as it took: a tenth of its time
// at most goes to reads, and the calls' reads find PostgreSQL and Redis free.
constexpr unsigned kRestPerWarm = 9;

} // namespace

RoutingWarmer::RoutingWarmer(sip::RegistrationStore& store, Vantrel::Cache& cache, Vantrel::Persistence& db,
                             TenantOfDomain tenantOf, OthersWaiting othersWaiting,
                             const Vantrel::MonotonicClock& clock)
    : mStore(store), mReads(cache, db), mTenantOf(std::move(tenantOf)), mOthersWaiting(std::move(othersWaiting)),
      mClock(clock),
      mPace(kRestPerWarm),
      mThread("RoutingWarmer", kQueueCapacity, std::chrono::milliseconds(1000))
{
    // Warming only saves later calls a read: it waits behind the signalling threads
    // (a burst of NOTIFYs or calls), which then need not share the processor with it.
    mThread.runInBackground();
    mThread.start();
    mStore.addObserver(this, sip::RegistrationStore::ObserverMode::AllChanges);
    // The bindings restored before the call control started are warmed too.
    for (const auto& aor : mStore.getAors())
        onAorModified(aor, mStore.getContacts(aor));
}

RoutingWarmer::~RoutingWarmer()
{
    mStore.removeObserver(this);
    mStopping.signal();
    mThread.stop();
}

void RoutingWarmer::onAorModified(const std::string& aor, const sip::ContactList& contacts)
{
    const bool bound = std::any_of(contacts.begin(), contacts.end(), [](const auto& c) { return !c.removed; });
    std::lock_guard lock(mPendingMutex);
    const auto [at, added] = mPending.try_emplace(aor);
    at->second.bound = bound;
    at->second.unboundSince = at->second.unboundSince || !bound;
    if (!added)
        return;
    mPendingOrder.push_back(aor);
    if (mDrainPosted)
        return;
    // Posted without waking the warmer: it takes the drain at its next turn (a second at
    // most), and a REGISTER does not pay for a context switch to a thread that mostly rests.
    mDrainPosted = mThread.postQuietly([this] { drainPending(); });
}

void RoutingWarmer::drainPending()
{
    for (;;) {
        std::string aor;
        Pending change;
        {
            std::lock_guard lock(mPendingMutex);
            if (mPendingOrder.empty() || mStopping.signalled()) {
                mDrainPosted = false;
                return;
            }
            aor = std::move(mPendingOrder.front());
            mPendingOrder.pop_front();
            if (const auto at = mPending.find(aor); at != mPending.end()) {
                change = at->second;
                mPending.erase(at);
            }
        }
        if (change.unboundSince)
            mWarmedAt.erase(aor);   // bound again, it is warmed at once
        if (change.bound)
            warm(aor);
    }
}

bool RoutingWarmer::stepBack()
{
    if (!mOthersWaiting)
        return false;
    constexpr std::chrono::milliseconds kLook{2};
    const auto until = mClock.now() + kLongestStepBack;
    while (mOthersWaiting() && mClock.now() < until)
        if (mStopping.restUntil(std::chrono::steady_clock::now() + kLook))
            return true;
    return false;
}

void RoutingWarmer::warm(const std::string& aor)
{
    if (const auto at = mWarmedAt.find(aor);
        at != mWarmedAt.end() && mClock.now() - at->second < kRewarmAfter)
        return;   // a refresh of a binding warmed moments ago
    // The pace is kept by resting on the warmer's own thread; stopping ends the rest.
    if (mStopping.restUntil(mPace.next()) || stepBack())
        return;
    const auto dated = mClock.now();
    const auto started = std::chrono::steady_clock::now();
    if (readRecords(aor))
        mWarmedAt[aor] = dated;
    mPace.ran(started, std::chrono::steady_clock::now());
}

bool RoutingWarmer::readRecords(const std::string& aor)
{
    sip::Uri uri;
    if (!sip::Uri::parse(aor, uri) || uri.user.empty() || !mTenantOf)
        return false;
    const auto tenant = mTenantOf(uri.host);
    if (!tenant)
        return false;
    // Each read puts what it found into the cache; the answers themselves are not needed.
    // The credentials carry a caller's admission, the tenant's counters its blacklist check.
    Vantrel::ExtensionAuthRecord credentials;
    (void)mReads.extensionAuth(*tenant, uri.user, credentials);
    (void)mReads.blacklisted(*tenant, {});
    Vantrel::ExtensionRecord extension;
    if (mReads.extension(*tenant, uri.user, extension) != RecordRead::Found)
        return false;   // a number of another kind, or a failure the dialog thread will answer for
    std::vector<Vantrel::ExtensionGroupSummary> groups;
    if (mReads.groupsOf(*tenant, uri.user, groups) != RecordRead::Found) {
        VT_LOG_DEBUG << "RoutingWarmer: the groups of " << uri.user << " in " << *tenant << " were not read";
        return false;
    }
    for (const auto& summary : groups) {
        Vantrel::ExtensionGroupRecord group;
        (void)mReads.extensionGroup(*tenant, summary.id, group);
    }
    ++mWarmed;
    return true;
}

} // namespace VantPBX
