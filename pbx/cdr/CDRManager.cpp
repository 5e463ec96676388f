/*
 * Follows each call from start to end and turns it into a stored call detail record. Events find
 * the call by its id in mActiveCalls and update the call or one of its targets; an event for an
 * unknown call or target is ignored. The three ways a call can finish all lead to close, which
 * takes the call out of the map, builds its row and adds it to a batch. writeClosed stores the
 * batch, reports the counts per tenant and hands the JSON texts to the sender. Rows the database
 * refuses wait in mRetries until retryWrites is called.
 */
#include "pbx/cdr/CDRManager.hpp"

#include <strings.h>

#include "common/log/Logger.hpp"
#include "pbx/cdr/CdrJson.hpp"
#include "sip/message/Uri.hpp"

#include <chrono>

namespace VantPBX {
namespace {

std::int64_t wallClockSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint16_t statusNumber(const std::string& status)
{
    if (status == kCdrStatusAnswered) {
        return 1;
    }
    if (status == kCdrStatusNoAnswer) {
        return 2;
    }
    if (status == kCdrStatusFail) {
        return 3;
    }
    return 0;   // a target still ringing is written as 0
}

// A kind outside 1 to 4 leaves the row's types as they were, so in buildRow such a target keeps
// what an earlier target set.
void typesOfKind(std::int32_t kind, Vantrel::CdrDetailRecord& row)
{
    switch (kind) {
    case 1: row.callerType = 2; row.calleeType = 1; break;
    case 2: row.callerType = 1; row.calleeType = 2; break;
    case 3: row.callerType = 1; row.calleeType = 1; break;
    case 4: row.callerType = 2; row.calleeType = 2; break;
    default: break;
    }
}

// The times come from the wall clock, which may be set back while a call lasts: a span
// is never negative (as unsigned talk time it would bill the call for ages).
std::int64_t since(std::int64_t from, std::int64_t to) { return from == 0 || to < from ? 0 : to - from; }

// The answer time alone decides the status, whatever it was before. A target answered at 110 and
// ended at 170 gets a talk time of 60; one never answered gets 0.
void endTarget(CdrTarget& t, std::int64_t now, std::int32_t reason)
{
    t.endTime = now;
    t.endReason = reason;
    if (t.answerTime > 0) {
        t.status = kCdrStatusAnswered;
        t.talkTime = since(t.answerTime, t.endTime);
    } else {
        t.status = kCdrStatusNoAnswer;
        t.talkTime = 0;
    }
    t.ringDuration = since(t.ringTime, t.endTime);
}

} // namespace

CDRManager::CDRManager(Vantrel::Persistence& db, Options options) : mDb(db), mOptions(std::move(options))
{
    // Filling in the default here lets every event call mOptions.now() without a check, and a
    // caller can pass its own clock.
    if (!mOptions.now) {
        mOptions.now = wallClockSeconds;
    }
}

// The pointer leads into the map and is good only until the call closes. Null means the call is
// unknown or has already closed.
const CdrRecord* CDRManager::find(const std::string& callId) const
{
    auto it = mActiveCalls.find(callId);
    return it == mActiveCalls.end() ? nullptr : &it->second;
}

void CDRManager::setRates(const std::string& tenant, RateTable rates)
{
    // An empty table removes the tenant's entry, so close finds no rates and the row keeps its
    // default rate and cost. Rates are looked up when a call closes, so a change also applies to
    // calls already in progress.
    if (rates.empty()) {
        mRates.erase(tenant);
    } else {
        mRates.insert_or_assign(tenant, std::move(rates));
    }
}

void CDRManager::onCallStart(const std::string& callId, std::uint64_t sessionId, const std::string& callerUri,
                             const std::string& callerDisplayName, const std::string& calleeUri,
                             const std::string& tenant, std::int32_t timeUnit)
{
    CdrRecord r;
    r.callId = callId;
    r.sessionId = sessionId;
    r.callerUri = callerUri;
    r.callerDisplayName = callerDisplayName;
    r.calleeUri = calleeUri;
    r.startTime = mOptions.now();
    r.tenantId = tenant;
    r.timeUnit = timeUnit;
    // A second start with the same id replaces the whole record, including the targets gathered so
    // far.
    mActiveCalls.insert_or_assign(callId, std::move(r));
}

// May be called more than once for a call. The numbers add up over the calls, the trunk name is
// that of the last one, and an empty tenant leaves the tenant as it was.
void CDRManager::onCallUpdateDirection(const std::string& callId, const std::string& tenant,
                                       const std::string& trunkName, const std::string& direction,
                                       const std::string& number)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end())
        return;
    CdrRecord& r = it->second;
    if (!tenant.empty())
        r.tenantId = tenant;
    r.trunkName = trunkName;
    if (::strcasecmp(direction.c_str(), "inbound") == 0)
        r.inboundNumber = number;
    else if (::strcasecmp(direction.c_str(), "outbound") == 0)
        r.outboundNumber = number;
    // A call that came in on one number and then went out with another has both set: "inbound"
    // with 1000 followed by "outbound" with 2000 gives "inbound2outbound". With only one number
    // known, the direction is kept as it was passed.
    r.direction = !r.inboundNumber.empty() && !r.outboundNumber.empty() ? "inbound2outbound" : direction;
}

// Returns the first target with this exact URI, so if one was added twice, the events reach the
// earlier entry. The pointer leads into the targets vector and must not be kept across
// onTargetAdded, which may move the elements.
CdrTarget* CDRManager::findTarget(const std::string& callId, const std::string& uri)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end()) {
        return nullptr;
    }
    for (auto& t : it->second.targets) {
        if (t.uri == uri) {
            return &t;
        }
    }
    return nullptr;
}

void CDRManager::onTargetAdded(const std::string& callId, const std::string& uri, const std::string& requestUri,
                               std::int32_t kind)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end()) {
        return;
    }
    CdrTarget t;
    t.uri = uri;
    t.requestUri = requestUri;
    t.kind = kind;
    t.addTime = mOptions.now();
    it->second.targets.push_back(std::move(t));
}

void CDRManager::onTargetRinging(const std::string& callId, const std::string& uri)
{
    if (auto* t = findTarget(callId, uri)) {
        t->status = kCdrStatusRinging;
        t->ringTime = mOptions.now();
        // The lookup by [] cannot create an empty call here, because findTarget has just found
        // this id.
        mActiveCalls[callId].status = kCdrStatusRinging;
    }
}

void CDRManager::onTargetAnswered(const std::string& callId, const std::string& uri)
{
    auto* t = findTarget(callId, uri);
    if (t == nullptr) {
        return;
    }
    t->status = kCdrStatusAnswered;
    t->answerTime = mOptions.now();
    t->ringDuration = since(t->ringTime, t->answerTime);
    auto& call = mActiveCalls[callId];
    // Only the first answer starts the call's talk time. With answers at 100 and 130 and the end
    // at 160, the call has talked for 60 seconds, not 30.
    if (call.answerTime == 0) {
        call.status = kCdrStatusAnswered;
        call.answerTime = t->answerTime;
    }
}

void CDRManager::onTargetNoAnswer(const std::string& callId, const std::string& uri)
{
    if (auto* t = findTarget(callId, uri)) {
        t->status = kCdrStatusNoAnswer;
        // Setting the end time also tells onCallEnd that this target is finished, so it keeps its
        // NoAnswer status there. onTargetFailure relies on the same rule.
        t->endTime = mOptions.now();
        t->ringDuration = since(t->ringTime, t->endTime);
    }
}

void CDRManager::onTargetFailure(const std::string& callId, const std::string& uri, std::int32_t code)
{
    if (auto* t = findTarget(callId, uri)) {
        t->status = kCdrStatusFail;
        t->failCode = code;
        t->endTime = mOptions.now();
        t->ringDuration = since(t->ringTime, t->endTime);
    }
}

void CDRManager::onTargetEnded(const std::string& callId, const std::string& uri, CdrTargetEndReason reason)
{
    if (auto* t = findTarget(callId, uri)) {
        endTarget(*t, mOptions.now(), static_cast<std::int32_t>(reason));
    }
}

void CDRManager::onCallNoAnswer(const std::string& callId)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end()) {
        return;
    }
    it->second.status = kCdrStatusNoAnswer;
    it->second.endTime = mOptions.now();
    // This must come last: close takes the call out of the map, and the iterator must not be used
    // to reach it afterwards.
    close(callId);
}

void CDRManager::onCallFail(const std::string& callId, std::int32_t code)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end()) {
        return;
    }
    it->second.status = kCdrStatusFail;
    it->second.failCode = code;
    it->second.endTime = mOptions.now();
    close(callId);
}

// Ends the call after a hangup. Whether it counts as answered depends on its answer time and not
// on its last status, which a ringing target may have set.
void CDRManager::onCallEnd(const std::string& callId, CdrCallEndReason reason)
{
    auto it = mActiveCalls.find(callId);
    if (it == mActiveCalls.end()) {
        return;
    }
    auto& call = it->second;
    call.endTime = mOptions.now();
    call.endReason = static_cast<std::int32_t>(reason);
    if (call.answerTime != 0) {
        call.status = kCdrStatusAnswered;
        call.talkTime = static_cast<std::uint64_t>(since(call.answerTime, call.endTime));
    } else {
        call.status = kCdrStatusNoAnswer;
        call.talkTime = 0;
    }
    // Targets that already have an end time keep their own result. The others are ended as hung up
    // at the call's end time, so that both carry the same moment without a second reading of the
    // clock.
    for (auto& t : call.targets) {
        if (t.endTime == 0) {
            endTarget(t, call.endTime, static_cast<std::int32_t>(CdrTargetEndReason::Hangup));
        }
    }
    close(callId);
}

// Builds the row to store from the call's record. It returns false, leaving the row untouched,
// when the caller or callee URI does not parse; a null rates pointer means the tenant has no rate
// table.
bool CDRManager::buildRow(const CdrRecord& record, const RateTable* rates, Vantrel::CdrDetailRecord& row)
{
    sip::Uri caller;
    sip::Uri callee;
    if (!sip::Uri::parse(record.calleeUri, callee) || !sip::Uri::parse(record.callerUri, caller)) {
        return false;
    }
    row = {};
    row.callId = record.callId;
    row.caller = caller.user;
    row.callee = callee.user;
    row.callerDomain = caller.host;
    row.calleeDomain = callee.host;
    row.startTime = record.startTime;
    row.answerTime = record.answerTime;
    row.endTime = record.endTime;
    row.duration = static_cast<std::int32_t>(record.talkTime);
    row.failCode = record.failCode;
    row.endReason = static_cast<std::uint16_t>(record.endReason);
    row.trunkName = record.trunkName;
    row.timeUnit = record.timeUnit;
    row.direction = record.direction;
    // With a rate table the direction comes from the rating result and replaces the one recorded
    // for the call.
    if (rates != nullptr) {
        const auto rated = rates->rate(record.inboundNumber, record.outboundNumber, record.direction,
                                       record.talkTime, record.timeUnit);
        row.callPrefix = rated.callPrefix;
        row.rate = rated.rate;
        row.cost = rated.cost;
        row.direction = rated.direction;
    } else if (!record.inboundNumber.empty() && !record.outboundNumber.empty()) {
        row.direction = "inbound2outbound";
    }
    // The loop first lets each target overwrite the final destination, so without an answer the
    // last one added stands. An answered target then takes precedence: if A answered and B was
    // added later without answering, the destination goes from B back to A. If several are marked
    // answered, the last of them counts.
    const CdrTarget* answered = nullptr;
    for (const auto& t : record.targets) {
        Vantrel::CdrTargetRecord out;
        out.destination = t.uri;
        out.status = statusNumber(t.status);
        out.addTime = t.addTime;
        out.answerTime = t.answerTime;
        out.endTime = t.endTime;
        out.duration = static_cast<std::int32_t>(t.talkTime);
        out.failCode = t.failCode;
        out.endReason = static_cast<std::uint16_t>(t.endReason);
        out.ringTime = static_cast<std::int32_t>(t.ringDuration);
        row.targets.push_back(std::move(out));
        row.finalDest = t.uri;
        typesOfKind(t.kind, row);
        // A target that has no ring time does not wipe out that of an earlier one.
        if (t.ringDuration != 0) {
            row.ringTime = static_cast<std::int32_t>(t.ringDuration);
        }
        if (t.status == kCdrStatusAnswered) {
            answered = &t;
        }
    }
    if (answered != nullptr) {
        row.finalDest = answered->uri;
        typesOfKind(answered->kind, row);
        row.ringTime = static_cast<std::int32_t>(answered->ringDuration);
    }
    return true;
}

// The id must be in the map, which the callers check first, since an empty node has no record to
// read.
void CDRManager::close(const std::string& callId)
{
    // Extracting the node removes the call at once but keeps its record alive until this method
    // returns. While onCallClosed runs, find already returns null for this call.
    auto node = mActiveCalls.extract(callId);
    const CdrRecord& record = node.mapped();
    auto rates = mRates.find(record.tenantId);
    Vantrel::TenantCdrRecord closed{record.tenantId, {}};
    // A call whose URIs do not parse leaves no row, but onCallClosed below is still told that its
    // session is over.
    if (!buildRow(record, rates == mRates.end() ? nullptr : &rates->second, closed.row)) {
        VT_LOG_WARN << "Failed to parse the URI.";
    } else {
        std::string push;
        if (mOptions.sender != nullptr &&
            !buildCdrJson(record.tenantId, record.callerDisplayName, closed.row, record.status, push)) {
            // An empty text means there is nothing to send for this call. It is still added,
            // because mClosedPushes and mClosed are matched by index and must grow together.
            push.clear();
        }
        mClosed.push_back(std::move(closed));
        mClosedPushes.push_back(std::move(push));
    }
    if (mOptions.onCallClosed) {
        mOptions.onCallClosed(record.sessionId);
    }
    // Closed calls gather until the batch is full; a smaller batch stays in memory until
    // writeClosed is next called.
    if (mClosed.size() >= kWriteBatch) {
        writeClosed();
    }
}

void CDRManager::writeClosed()
{
    if (mClosed.empty()) {
        return;
    }
    // Each tenant's count change is marked before its rows are written; per tenant, the
    // token and the number of rows stored.
    std::unordered_map<std::string, std::pair<std::string, std::uint32_t>> perTenant;
    // beginStore runs once for each tenant however many rows it has, and its token is kept for the
    // matching call to stored.
    for (const auto& record : mClosed) {
        if (perTenant.find(record.tenant) == perTenant.end()) {
            perTenant.emplace(record.tenant, std::make_pair(beginStore(record.tenant), 0U));
        }
    }
    // When the batch fails, each row is tried by itself, so that one refused record does not hold
    // back the others. With three rows of a tenant and one refused, the count is 2 and one row
    // goes to mRetries.
    if (mDb.createCdrs(mClosed) == Vantrel::PersistenceResult::Ok) {
        for (const auto& record : mClosed) {
            ++perTenant[record.tenant].second;
        }
    } else {
        for (const auto& record : mClosed) {
            if (write(record)) {
                ++perTenant[record.tenant].second;
            } else {
                keepForRetry(record);   // a copy: the push below still names the call
            }
        }
    }
    // Every tenant gets its call here, even with a count of 0, so each token handed out by
    // beginStore is answered.
    for (const auto& [tenant, entry] : perTenant) {
        stored(tenant, entry.second, entry.first);
    }
    // The texts are queued after the writes and regardless of whether a row was stored or kept for
    // a retry. They are moved out, so both lists are cleared together afterwards.
    if (mOptions.sender != nullptr) {
        for (std::size_t i = 0; i < mClosed.size(); ++i) {
            if (!mClosedPushes[i].empty()) {
                mOptions.sender->queueRecord(mClosed[i].row.callId, mClosed[i].tenant, std::move(mClosedPushes[i]));
            }
        }
    }
    mClosed.clear();
    mClosedPushes.clear();
}

bool CDRManager::write(const Vantrel::TenantCdrRecord& record)
{
    if (mDb.createCdr(record.tenant, record.row) == Vantrel::PersistenceResult::Ok) {
        return true;
    }
    VT_LOG_WARN << "Failed to write CDR, call id = " << record.row.callId;
    return false;
}

// Keeps the queue bounded while the database is down: at the limit the oldest record is dropped,
// counted in mDropped and logged, and the new one takes the last place.
void CDRManager::keepForRetry(const Vantrel::TenantCdrRecord& record)
{
    if (mRetries.size() >= mOptions.retryLimit) {
        ++mDropped;
        VT_LOG_ERROR << "CDR retry queue full, dropping call id = " << mRetries.front().row.callId;
        mRetries.pop_front();
    }
    mRetries.push_back(record);
}

// The token belongs to the hook and is only passed on to stored. Without a hook it is an empty
// string.
std::string CDRManager::beginStore(const std::string& tenant)
{
    return mOptions.beforeRecordStore ? mOptions.beforeRecordStore(tenant) : std::string();
}

void CDRManager::stored(const std::string& tenant, std::uint32_t count, const std::string& token)
{
    if (mOptions.onRecordStored) {
        mOptions.onRecordStored(tenant, count, token);
    }
}

// Writes waiting records from the front until the queue is empty or one write fails. If A is
// refused in a queue of A, B, C, the queue becomes B, C, A and the call ends, so a database that
// is down costs one attempt per call and the loop cannot spin.
void CDRManager::retryWrites()
{
    while (!mRetries.empty()) {
        auto& next = mRetries.front();
        const std::string token = beginStore(next.tenant);
        if (mDb.createCdr(next.tenant, next.row) != Vantrel::PersistenceResult::Ok) {
            // The attempt is reported with a count of 0, so that its token is answered although no
            // row was stored.
            stored(next.tenant, 0, token);
            // The database is still unwell, or refuses this record for good (a Call-ID a
            // caller used twice): it goes to the back, so that it holds no other record
            // back, and the rest waits for the next turn.
            auto again = std::move(next);
            mRetries.pop_front();
            mRetries.push_back(std::move(again));
            return;
        }
        // This has to come before pop_front, because next refers to the front element and its
        // tenant is still needed.
        stored(next.tenant, 1, token);
        mRetries.pop_front();
    }
}

} // namespace VantPBX
