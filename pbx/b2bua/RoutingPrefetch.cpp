#include "pbx/b2bua/RoutingPrefetch.hpp"

#include <chrono>

namespace VantPBX {

RoutingPrefetch::RoutingPrefetch(Vantrel::Cache& cache, Vantrel::Persistence& db, TenantOfDomain tenantOf)
    : mReads(cache, db), mTenantOf(std::move(tenantOf)),
      mThread("RoutingPrefetch", kQueueCapacity, std::chrono::milliseconds(1000))
{
    mThread.start();
}

RoutingPrefetch::~RoutingPrefetch()
{
    mStopping = true;
    mThread.stop();
}

bool RoutingPrefetch::ahead(sip::Uri caller, sip::Uri callee, Continuation next)
{
    return mThread.post([this, caller = std::move(caller), callee = std::move(callee), next = std::move(next)] {
        RoutingReads::Held records;
        if (!mStopping && readRecords(caller, callee, records))
            ++mRead;
        if (next)
            next(std::move(records));
    });
}

bool RoutingPrefetch::readRecords(const sip::Uri& caller, const sip::Uri& callee, RoutingReads::Held& out)
{
    // Only what the dialog thread reads next: a record read here and not there would be a
    // database read for nothing, and this thread serves every request in turn.
    const auto tenant = mTenantOf ? mTenantOf(callee.host) : std::nullopt;
    if (!tenant || callee.user.empty())
        return false;   // refused before any read
    out.tenant = *tenant;
    out.callee = callee.user;
    bool all = true;
    out.calleeRead = mReads.extension(*tenant, callee.user, out.extension);
    if (out.calleeRead == RecordRead::NotFound) {
        // A number of another kind (a group's, a server's) is known by its credentials.
        Vantrel::ExtensionAuthRecord other;
        switch (mReads.extensionAuth(*tenant, callee.user, other)) {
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
    switch (mReads.extensionAuth(*tenant, caller.user, credentials)) {
    case RecordRead::Found: out.credentials.emplace_back(caller.user, std::move(credentials)); break;
    case RecordRead::NotFound: break;   // read again there, as any number unknown here
    case RecordRead::Failed: all = false; break;
    }
    out.usageHeld = mReads.privateUsage(*tenant, out.usage) == RecordRead::Found;
    return all && out.usageHeld;
}

} // namespace VantPBX
