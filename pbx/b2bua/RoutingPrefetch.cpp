#include "pbx/b2bua/RoutingPrefetch.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

namespace VantPBX {

RoutingPrefetch::Lane::Lane(Vantrel::Cache& cache, Vantrel::Persistence& db, std::size_t index)
    : reads(cache, db),
      thread("RoutingPrefetch" + std::to_string(index), kQueueCapacity, std::chrono::milliseconds(1000))
{
}

RoutingPrefetch::RoutingPrefetch(Vantrel::Cache& cache, Vantrel::Persistence& db, TenantOfDomain tenantOf,
                                 std::size_t lanes)
    : mTenantOf(std::move(tenantOf))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(lanes, 1); ++i) {
        mLanes.push_back(std::make_unique<Lane>(cache, db, i));
        mLanes.back()->thread.start();
    }
}

RoutingPrefetch::~RoutingPrefetch()
{
    mStopping = true;
    for (auto& lane : mLanes)
        lane->thread.stop();
}

RoutingPrefetch::Lane& RoutingPrefetch::laneOf(const sip::Uri& caller, const sip::Uri& callee)
{
    // The pager asks with both addresses in their canonical form: a pair always hashes alike.
    const std::size_t hash = std::hash<std::string>{}(caller.aor() + '\n' + callee.aor());
    return *mLanes[hash % mLanes.size()];
}

std::size_t RoutingPrefetch::waiting() const
{
    std::size_t n = 0;
    for (const auto& lane : mLanes)
        n += lane->thread.queued();
    return n;
}

bool RoutingPrefetch::ahead(sip::Uri caller, sip::Uri callee, Continuation next)
{
    Lane& lane = laneOf(caller, callee);
    return lane.thread.post([this, &reads = lane.reads, caller = std::move(caller), callee = std::move(callee),
                             next = std::move(next)] {
        RoutingReads::Held records;
        if (!mStopping && readRecords(reads, caller, callee, records))
            ++mRead;
        if (next)
            next(std::move(records));
    });
}

bool RoutingPrefetch::readRecords(RoutingReads& reads, const sip::Uri& caller, const sip::Uri& callee,
                                  RoutingReads::Held& out)
{
    // Only what the dialog thread reads next: a record read here and not there would be a
    // database read for nothing, and this thread serves every request in turn.
    const auto tenant = mTenantOf ? mTenantOf(callee.host) : std::nullopt;
    if (!tenant || callee.user.empty())
        return false;   // refused before any read
    out.tenant = *tenant;
    out.callee = callee.user;
    bool all = true;
    out.calleeRead = reads.extension(*tenant, callee.user, out.extension);
    if (out.calleeRead == RecordRead::NotFound) {
        // A number of another kind (a group's, a server's) is known by its credentials.
        Vantrel::ExtensionAuthRecord other;
        switch (reads.extensionAuth(*tenant, callee.user, other)) {
        case RecordRead::Found: out.credentials.emplace_back(callee.user, std::move(other)); break;
        case RecordRead::NotFound: break;
        case RecordRead::Failed: out.calleeRead = RecordRead::Failed; return false;
        }
    }
    if (out.calleeRead == RecordRead::Failed)
        return false;   // the dialog thread reads again, and answers for a failure
    // The admission reads the caller's credentials only within the callee's tenant.
    if (caller.user.empty() || mTenantOf(caller.host) != tenant)
        return all;
    Vantrel::ExtensionAuthRecord credentials;
    switch (reads.extensionAuth(*tenant, caller.user, credentials)) {
    case RecordRead::Found: out.credentials.emplace_back(caller.user, std::move(credentials)); break;
    case RecordRead::NotFound: break;   // read again there, as any number unknown here
    case RecordRead::Failed: all = false; break;
    }
    out.usageHeld = reads.privateUsage(*tenant, out.usage) == RecordRead::Found;
    return all && out.usageHeld;
}

} // namespace VantPBX
