#include "pbx/runner/PBXRunner.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/CallRecordsAhead.hpp"
#include "pbx/b2bua/RoutingPrefetch.hpp"
#include "pbx/b2bua/RoutingReads.hpp"
#include "pbx/b2bua/RoutingWarmer.hpp"
#include "pbx/presence/DialogInfoSubscriptionHandler.hpp"
#include "pbx/presence/MessageWaitingSubscription.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/presence/PresenceSubscriptionHandler.hpp"
#include "pbx/presence/SubscriptionRelay.hpp"
#include "pbx/cdr/CDRManager.hpp"
#include "pbx/cdr/CDRSender.hpp"
#include "pbx/cdr/InfoProcessor.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/ringgroup/GroupRouter.hpp"
#include "pbx/ringgroup/RingGroupManager.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <chrono>

namespace VantPBX {
namespace {

/// A database connection for each of `threads` threads of their own, so that their reads or
/// writes never queue behind the dialog thread's on the runner's connection; null when it
/// cannot open.
std::unique_ptr<Vantrel::Persistence> ownConnection(Vantrel::DBSettings settings, std::size_t threads = 1)
{
    settings.maxConnections = static_cast<decltype(settings.maxConnections)>(threads);
    settings.initialConnections = static_cast<decltype(settings.initialConnections)>(threads);
    auto store = std::make_unique<Vantrel::Persistence>();
    try {
        if (store->init(settings) == 0)
            return store;
    } catch (const std::exception&) {
    }
    return nullptr;
}

/// How often the trunk rule loader looks for changed rules between calls.
constexpr std::chrono::milliseconds kRulePoll{500};

} // namespace

void PBXRunner::startCallControl()
{
    CDRManager::Options recordOptions;
    recordOptions.now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    mCdrSender = std::make_unique<CDRSender>();
    mCdrSender->start();
    {
        std::lock_guard lock(mTenantMutex);
        for (const auto& [name, tenant] : mTenants)
            applyCdrPush(tenant, false);
    }
    recordOptions.sender = mCdrSender.get();
    recordOptions.beforeRecordStore = [this](const std::string& tenant) {
        std::string token;
        if (mDao) {
            (void)mDao->beginUsageChange(tenant, token);
        }
        return token;
    };
    recordOptions.onRecordStored = [this](const std::string& tenant, std::uint32_t count, const std::string& token) {
        if (mDao) {
            (void)mDao->noteCallLogStored(tenant, count, token);
        }
    };
    // The record thread writes over a connection of its own: on the runner's single one the
    // dialog thread's reads (trunk rules, routing reads the cache misses) would queue behind
    // every record write, and a dialog thread held that long answers new calls 503.
    mRecordStore = ownConnection(mConfig.dbSettings());
    if (!mRecordStore) {
        VT_LOG_WARN << "PBXRunner: the call records get no database connection of their own; they share the runner's";
    }
    mCallRecords = std::make_unique<CDRManager>(mRecordStore ? *mRecordStore : *mRecords, std::move(recordOptions));
    mRecordThread = std::make_unique<InfoProcessor>(*mCallRecords);
    mRecordThread->start();
    // Calls are priced from the first one on: every tenant's rates, read on the record thread.
    for (const auto& [name, tenant] : tenants()) {
        if (!postRatesReload(name, 0)) {
            VT_LOG_WARN << "PBXRunner: the billing rates of tenant " << name << " were not loaded";
        }
    }

    B2BUAServices services;
    services.registrations = mRegistrations.get();
    services.relay = mMediaServers.get();
    // With no public relay address the SDP names the address each INVITE arrived at; this
    // one stands in when the transport did not tell (a wildcard bind names no address).
    services.localAddress = mOptions.sipIpv4 == "0.0.0.0" ? "127.0.0.1" : mOptions.sipIpv4;
    services.mohServerOrder = mOptions.mohServerOrder;
    services.tenantOfDomain = [this](const std::string& domain) -> std::optional<CallTenant> {
        std::lock_guard lock(mTenantMutex);
        const Vantrel::TenantInfo* tenant = tenantOfDomainLocked(domain);
        if (tenant == nullptr)
            return std::nullopt;
        return CallTenant{tenant->name, tenant->domain, tenant->enabled, tenant->max_concurrent_calls,
                          tenant->voicemail.vm_ext_id, tenant->moh.moh_enable_music_on_hold};
    };
    // Routing and admission read through the Redis mirror, so the dialog thread waits on
    // PostgreSQL only for records not cached yet; any read that fails refuses with 503.
    auto reads = std::make_shared<RoutingReads>(*mCache, *mRecords);
    mCallReads = reads;
    // The admission reads a caller's credentials only within the callee's tenant.
    auto callerWithin = [tenantOf = services.tenantOfDomain](const std::string& tenant, const sip::Uri& caller) {
        const auto callerTenant = caller.user.empty() ? std::nullopt : tenantOf(sip::toLower(caller.host));
        return callerTenant && callerTenant->name == tenant ? caller.user : std::string();
    };
    // A new call's first reads start as its INVITE arrives, on the stack thread, and are
    // done by the time the dialog thread takes the INVITE from its queue (under load).
    mCallsAhead = std::make_unique<CallRecordsAhead>(*mCache);
    mDum->setNewRequestObserver([ahead = mCallsAhead.get(), tenantOf = services.tenantOfDomain,
                                 callerWithin](const sip::SipMessage& request) {
        if (request.methodType() != sip::MethodType::Invite || request.requestUri().user.empty())
            return;
        const auto tenant = tenantOf(sip::toLower(request.requestUri().host));
        if (!tenant)
            return;
        ahead->begin(std::string(request.callId()), tenant->name, callerWithin(tenant->name, request.from().uri),
                     request.requestUri().user);
    });
    services.readCallRecords = [reads, ahead = mCallsAhead.get(), callerWithin](
                                   const std::string& callId, const std::string& tenant, const sip::Uri& caller,
                                   const std::string& callee) -> std::shared_ptr<void> {
        const std::string callerNumber = callerWithin(tenant, caller);
        // A read still running is nearly done: waiting for it costs less than another.
        auto held = ahead->take(callId, tenant, callerNumber, callee, std::chrono::milliseconds(2));
        if (!held) {
            held.emplace();
            reads->readAhead(tenant, callerNumber, callee, *held);
        }
        return std::make_shared<RoutingReads::HeldScope>(*reads, std::move(*held));
    };
    // A pair's first MESSAGE has its records read on threads of their own (lanes by pair)
    // before it is routed (the warmer may be far behind a burst of registrations): without
    // connections of their own, the dialog thread reads them itself.
    mPrefetchStore = ownConnection(mConfig.dbSettings(), RoutingPrefetch::kDefaultLanes);
    if (mPrefetchStore) {
        mRoutingPrefetch = std::make_unique<RoutingPrefetch>(
            *mCache, *mPrefetchStore,
            [tenantOf = services.tenantOfDomain](const std::string& domain) -> std::optional<std::string> {
                if (const auto tenant = tenantOf(domain))
                    return tenant->name;
                return std::nullopt;
            });
    } else {
        VT_LOG_WARN << "PBXRunner: the routing prefetch gets no database connection of its own; MESSAGEs read on "
                       "the dialog thread";
    }
    // What a call to a phone reads is cached when the phone binds, on the warmer's thread.
    mWarmStore = ownConnection(mConfig.dbSettings());
    if (!mWarmStore) {
        VT_LOG_WARN << "PBXRunner: the routing warmer gets no database connection of its own; it shares the runner's";
    }
    mRoutingWarmer = std::make_unique<RoutingWarmer>(
        *mRegistrations, *mCache, mWarmStore ? *mWarmStore : *mRecords,
        [tenantOf = services.tenantOfDomain](const std::string& domain) -> std::optional<std::string> {
            if (const auto tenant = tenantOf(domain))
                return tenant->name;
            return std::nullopt;
        },
        // The prefetch's reads hold a MESSAGE up, and new requests waiting for the dialog
        // thread (a burst of registrations) want the processor; the warmer's reads only
        // spare a later call a read.
        [prefetch = mRoutingPrefetch.get(), dum = mDum.get()] {
            return (prefetch != nullptr && prefetch->waiting() > 0) || (dum != nullptr && dum->newRequestsWaiting() > 0);
        });
    // A number of another kind (the voicemail or music-on-hold server's, a group's) is
    // reached at its registrations like an extension, with no ring timer of its own.
    services.findExtension = [reads](const std::string& tenant, const std::string& number, std::int32_t& ringSeconds) {
        Vantrel::ExtensionRecord record;
        switch (reads->extension(tenant, number, record)) {
        case RecordRead::Found:
            ringSeconds = std::max<std::int32_t>(record.forwardRules.noAnswerTime, 0);
            return record.enabled ? ExtensionLookup::Found : ExtensionLookup::Disabled;
        case RecordRead::Failed: return ExtensionLookup::Failed;
        case RecordRead::NotFound: break;
        }
        Vantrel::ExtensionAuthRecord auth;
        switch (reads->extensionAuth(tenant, number, auth)) {
        case RecordRead::Found:
            if (auth.ext_id.empty())
                return ExtensionLookup::NotFound;
            ringSeconds = 0;
            return auth.enabled ? ExtensionLookup::Found : ExtensionLookup::Disabled;
        case RecordRead::Failed: return ExtensionLookup::Failed;
        case RecordRead::NotFound: break;
        }
        return ExtensionLookup::NotFound;
    };
    // The caller's admission needs only the enabled flag, which the credentials carry
    // (dropped from Redis together with the extension's record): they are cached for every
    // phone that registered, so a call from one waits on no database read.
    services.callerExtension = [reads](const std::string& tenant, const std::string& number) {
        Vantrel::ExtensionAuthRecord auth;
        switch (reads->extensionAuth(tenant, number, auth)) {
        case RecordRead::Found:
            if (auth.ext_id.empty())
                return ExtensionLookup::NotFound;
            return auth.enabled ? ExtensionLookup::Found : ExtensionLookup::Disabled;
        case RecordRead::Failed: return ExtensionLookup::Failed;
        case RecordRead::NotFound: break;
        }
        return ExtensionLookup::NotFound;
    };
    services.tenantCallCount = [this](const std::string& domain) {
        return mStats ? mStats->getTenantCallCount(domain) : 0;
    };
    services.blacklist = [reads](const std::string& tenant, const std::vector<std::string>& numbers) {
        switch (reads->blacklisted(tenant, numbers)) {
        case RecordRead::Found: return BlacklistLookup::Listed;
        case RecordRead::NotFound: return BlacklistLookup::NotListed;
        case RecordRead::Failed: break;
        }
        return BlacklistLookup::Failed;
    };
    services.outsideRight = [reads](const std::string& tenant, const std::string& number) {
        return mayCallExternal(reads->groupReads(), tenant, number);
    };
    services.intercomRight = [reads](const std::string& tenant, const std::string& number) {
        return mayUseIntercom(reads->groupReads(), tenant, number);
    };
    services.intercomDialCode = [this] { return mSettings.current()->dial_code; };
    services.callCounted = [this](std::uint64_t sessionId, const std::string& caller, const std::string& callee) {
        if (mStats)
            mStats->addCallSession(caller, callee, sessionId,
                                   std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
    services.callUncounted = [this](std::uint64_t sessionId) {
        if (mStats)
            mStats->removeCallSession(sessionId);
    };
    services.pickupPrefixes = [this] { return mSettings.current()->pickup; };
    services.offlineForward = offlineForwarding(reads);
    services.availableForward = availableForwarding(reads);
    auto post = [this](InfoProcessor::Command command) {
        if (!mRecordThread->post(std::move(command))) {
            VT_LOG_WARN << "PBXRunner: a call-record event was dropped (queue full)";
        }
    };
    services.callStarted = [this, post](const std::string& callId, std::uint64_t sessionId, const std::string& caller,
                                        const std::string& display, const std::string& callee,
                                        const std::string& tenant) {
        // The tenant's charging unit prices the call; 0 (no tenant) leaves it unpriced.
        std::int32_t timeUnit = 0;
        {
            std::lock_guard lock(mTenantMutex);
            if (const auto it = mTenants.find(tenant); it != mTenants.end())
                timeUnit = it->second.time_unit;
        }
        post([=](CDRManager& cdr) { cdr.onCallStart(callId, sessionId, caller, display, callee, tenant, timeUnit); });
    };
    auto& r = services.records;
    r.targetAdded = [post](const std::string& callId, const std::string& uri, const std::string& requestUri,
                           RecordKind kind) {
        post([=](CDRManager& cdr) { cdr.onTargetAdded(callId, uri, requestUri, static_cast<std::int32_t>(kind)); });
    };
    r.targetRinging = [post](const std::string& callId, const std::string& uri) {
        post([=](CDRManager& cdr) { cdr.onTargetRinging(callId, uri); });
    };
    r.targetAnswered = [post](const std::string& callId, const std::string& uri) {
        post([=](CDRManager& cdr) { cdr.onTargetAnswered(callId, uri); });
    };
    r.callAnswered = [this](std::uint64_t callNumber) {
        if (mStats)
            mStats->setCallAnswered(callNumber, std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    };
    r.targetNoAnswer = [post](const std::string& callId, const std::string& uri) {
        post([=](CDRManager& cdr) { cdr.onTargetNoAnswer(callId, uri); });
    };
    r.callNoAnswer = [post](const std::string& callId) {
        post([=](CDRManager& cdr) { cdr.onCallNoAnswer(callId); });
    };
    r.targetFailed = [post](const std::string& callId, const std::string& uri, int code) {
        post([=](CDRManager& cdr) { cdr.onTargetFailure(callId, uri, code); });
    };
    r.targetEnded = [post](const std::string& callId, const std::string& uri) {
        post([=](CDRManager& cdr) { cdr.onTargetEnded(callId, uri, CdrTargetEndReason::Hangup); });
    };
    r.callFailed = [post](const std::string& callId, int code) {
        post([=](CDRManager& cdr) { cdr.onCallFail(callId, code); });
    };
    r.callEnded = [post](const std::string& callId, CallEnd reason) {
        post([=](CDRManager& cdr) { cdr.onCallEnd(callId, static_cast<CdrCallEndReason>(reason)); });
    };
    startRingGroups(services);
    startTrunks();
    // A changed trunk rule is read on a thread of its own, never by the call that sees the change.
    mRuleStore = ownConnection(mConfig.dbSettings());
    if (mRuleStore) {
        mTrunks->readRulesAside(*mRuleStore, kRulePoll);
    } else {
        VT_LOG_WARN << "PBXRunner: the trunk rules get no database connection of their own; calls read them";
    }
    attachTrunkCalls(services.trunks);
    services.trunks.direction = [post](const std::string& callId, const std::string& tenant,
                                       const std::string& trunkName, const std::string& direction,
                                       const std::string& number) {
        post([=](CDRManager& cdr) { cdr.onCallUpdateDirection(callId, tenant, trunkName, direction, number); });
    };
    startSubscriptions(services);
    mB2bua = std::make_unique<B2BUA>(*mDum, std::move(services));
    mB2bua->attach();
    startPager();
    startSubscriptionRelay();
}

void PBXRunner::stopRoutingReaders()
{
    // Before the prefetch and the dialog layer, which it asks whether others wait.
    mRoutingWarmer.reset();
    mWarmStore.reset();
    // A prefetch's continuation posts to the dialog layer and runs in the pager: both must
    // outlive its lanes, so they stop first.
    mRoutingPrefetch.reset();
    mPrefetchStore.reset();
    // The stack thread that begins its reads has stopped.
    mCallsAhead.reset();
}

void PBXRunner::stopCallControl()
{
    // After the dialog layer: no callback reaches the B2BUA any more.
    mPresence.reset();
    if (mDialogInfo) {
        VT_LOG_INFO << "PBXRunner: Delete dialog state agent.";
        mDialogInfo.reset();
    }
    mMessageWaiting.reset();
    stopRoutingReaders();
    mPager.reset();
    mCallReads.reset();
    mSubscriptionRelay.reset();
    mB2bua.reset();
    mTrunks.reset();
    mRuleStore.reset();
    mGroupRouter.reset();
    mRingGroups.reset();
    if (mRecordThread)
        mRecordThread->stop();   // writes what is queued
    mRecordThread.reset();
    mCallRecords.reset();
    mRecordStore.reset();
    mCdrSender.reset();   // lets started transfers finish, each within its time-out
}

namespace {

/// The tenant and extension a forwarding rule reads; 0, or the answer when they cannot be read.
int forwardInputs(std::mutex& tenantMutex, const std::map<std::string, Vantrel::TenantInfo>& tenants,
                  RoutingReads& reads, const std::string& tenantName, const std::string& number,
                  ForwardTenant& tenant, Vantrel::ExtensionRecord& extension)
{
    {
        std::lock_guard lock(tenantMutex);
        const auto it = tenants.find(tenantName);
        if (it == tenants.end())
            return 404;
        tenant = ForwardTenant{it->second.name, it->second.domain, it->second.voicemail.vm_ext_id,
                               it->second.timezone, it->second.office_hours};
    }
    switch (reads.extension(tenantName, number, extension)) {
    case RecordRead::Found: return 0;
    // A number of another kind (a group's, a server's) has no forwarding rules: unavailable.
    case RecordRead::NotFound: return 480;
    case RecordRead::Failed: break;
    }
    return 503;   // fail closed
}

} // namespace

std::function<ForwardDecision(const std::string&, const std::string&)>
PBXRunner::offlineForwarding(std::shared_ptr<RoutingReads> reads)
{
    auto clock = std::make_shared<OfficeClock>();
    return [this, clock, reads](const std::string& tenantName, const std::string& number) {
        ForwardTenant tenant;
        Vantrel::ExtensionRecord extension;
        if (const int code = forwardInputs(mTenantMutex, mTenants, *reads, tenantName, number, tenant, extension))
            return ForwardDecision{code, {}, false, false, true};
        return applyOfflineForwarding(extension, tenant, *clock);
    };
}

std::function<ForwardDecision(const std::string&, const std::string&, bool)>
PBXRunner::availableForwarding(std::shared_ptr<RoutingReads> reads)
{
    return [this, reads](const std::string& tenantName, const std::string& number, bool busy) {
        ForwardTenant tenant;
        Vantrel::ExtensionRecord extension;
        if (const int code = forwardInputs(mTenantMutex, mTenants, *reads, tenantName, number, tenant, extension)) {
            // A number of another kind (a server's) has no busy rule: its phones' answer
            // stands, and one on a call already takes the next call too.
            if (busy && code == 480)
                return ForwardDecision{};
            return ForwardDecision{code, {}, false, false, true};
        }
        return applyAvailableForwarding(extension, tenant, busy);
    };
}

void PBXRunner::applyCdrPush(const Vantrel::TenantInfo& tenant, bool removed)
{
    if (!mCdrSender)
        return;
    if (removed || !tenant.cdr.cdr_enabled || tenant.cdr.cdr_url.empty()) {
        mCdrSender->removeParameters(tenant.name);
        return;
    }
    std::string password;
    if (!tenant.cdr.cdr_password.empty() &&
        Vantrel::decryptPassword(tenant.cdr.cdr_password, password) != Vantrel::PasswordCipherResult::Ok) {
        VT_LOG_WARN << "PBXRunner: the call-record push password of tenant " << tenant.name
                    << " cannot be deciphered; its records are not pushed";
        mCdrSender->removeParameters(tenant.name);
        return;
    }
    mCdrSender->addParameters(tenant.name, tenant.cdr.cdr_url, {}, tenant.cdr.cdr_username, password,
                              tenant.cdr.cdr_auth_method);
}

std::size_t PBXRunner::recordQueueDepth() const
{
    return mRecordThread ? mRecordThread->queued() : 0;
}

std::size_t PBXRunner::pushBacklog() const
{
    return mCdrSender ? mCdrSender->backlog() : 0;
}

std::uint64_t PBXRunner::pushesDelivered() const
{
    return mCdrSender ? mCdrSender->delivered() : 0;
}

void PBXRunner::onRelaySessionsEnded(const std::vector<std::int64_t>& callNumbers)
{
    VT_LOG_WARN << "PBXRunner: " << callNumbers.size() << " call(s) lost their media relay";
    (void)post([this, callNumbers] {
        if (mB2bua)
            mB2bua->endCalls(callNumbers);
    });
}

} // namespace VantPBX
