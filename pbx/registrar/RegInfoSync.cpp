#include "pbx/registrar/RegInfoSync.hpp"

#include "common/crypto/Base64.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/stats/StatsCache.hpp"

#include <algorithm>
#include <map>

namespace VantPBX {
namespace {

std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The longest expiry a REGISTER can ask for (RFC 3261 section 25.1, delta-seconds).
constexpr std::uint64_t kLongestExpiry = 0xFFFFFFFFu;

/// The expiry of a record that removes its key: a time in the past makes Redis delete it.
constexpr std::uint64_t kRemovedExpiry = 1;

std::string contactText(const sip::ContactInstanceRecord& record)
{
    return record.contact.toString();
}

} // namespace

RegInfoSync::RegInfoSync(Vantrel::Cache& cache, InMemoryRegistrationDb& db, StatsCache* stats,
                         std::chrono::milliseconds purgePeriod)
    : mCache(cache), mDb(db), mStats(stats), mPurgePeriod(purgePeriod)
{
    mDb.store().addObserver(this, sip::RegistrationStore::ObserverMode::LocalChanges);
}

RegInfoSync::~RegInfoSync()
{
    mDb.store().removeObserver(this);
    stop();
}

void RegInfoSync::onAorModified(const std::string& aor, const sip::ContactList& /*contacts*/)
{
    bool wasIdle = false;
    {
        std::lock_guard lock(mMutex);
        // The writer sleeps only once it found nothing pending: a change behind others
        // needs no wake-up, which saved the registering thread a futex call per REGISTER.
        wasIdle = mPending.empty();
        mPending.insert(aor);
    }
    if (wasIdle)
        mWake.notify_one();
}

Vantrel::RegInfo RegInfoSync::toRegInfo(const std::string& aor, const sip::ContactInstanceRecord& record,
                                        sip::SteadyTime steadyNow, std::int64_t unixNow)
{
    Vantrel::RegInfo info;
    info.aor = aor;
    info.contact = contactText(record);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(record.regExpires - steadyNow).count();
    info.expires = static_cast<std::uint64_t>(left > 0 ? unixNow + left : unixNow);
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(steadyNow - record.lastUpdated).count();
    info.update_age = static_cast<std::uint64_t>(age > 0 ? age : 0);
    if (record.receivedFrom.port != 0)
        info.received_from = Vantrel::base64Encode(record.receivedFrom.toBytes());
    for (const auto& hop : record.path) {
        if (!info.path.empty())
            info.path += '#';
        info.path += hop.uri.toString();
    }
    info.instance = record.instance;
    // An outbound binding (RFC 5626) is reached only over its flow: without its reg-id
    // and the mark, a restored one would be called at its Contact like any other.
    info.reg_id = record.regId;
    info.flag_9 = record.outbound;
    return info;
}

bool RegInfoSync::fromRegInfo(const Vantrel::RegInfo& info, sip::SteadyTime steadyNow, std::int64_t unixNow,
                              sip::ContactInstanceRecord& out)
{
    sip::Uri aor;
    if (!sip::Uri::parse(info.aor, aor) || aor.host.empty())
        return false;
    sip::NameAddr contact;
    if (!sip::NameAddr::parse(info.contact, contact) || contact.uri.host.empty())
        return false;
    // No REGISTER gives more than the longest delta-seconds of SIP: a record that claims
    // more is none of ours, and its time would overflow the clock's arithmetic.
    if (unixNow < 0 || info.expires <= static_cast<std::uint64_t>(unixNow) ||
        info.expires - static_cast<std::uint64_t>(unixNow) > kLongestExpiry)
        return false;
    const auto left = static_cast<std::int64_t>(info.expires - static_cast<std::uint64_t>(unixNow));
    out = sip::ContactInstanceRecord{};
    out.contact = contact;
    std::string_view rest = info.path;
    while (!rest.empty()) {
        const auto cut = rest.find('#');
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty())
            continue;
        sip::NameAddr hop;
        if (!sip::NameAddr::parse(piece, hop))
            return false;
        out.path.push_back(std::move(hop));
    }
    out.regExpires = steadyNow + std::chrono::seconds(left);
    const auto age = static_cast<std::int64_t>(std::min<std::uint64_t>(info.update_age, kLongestExpiry));
    out.lastUpdated = steadyNow - std::chrono::seconds(age);
    if (!info.received_from.empty()) {
        const auto bytes = Vantrel::base64DecodeStrict(info.received_from);
        if (!bytes || !sip::Tuple::fromBytes(*bytes, out.receivedFrom))
            out.receivedFrom = sip::Tuple{};
    }
    out.instance = info.instance;
    out.regId = info.reg_id;
    out.outbound = info.flag_9;   // false in records written before it was kept
    out.syncContact = true;
    return true;
}

std::size_t RegInfoSync::loadFromCache()
{
    std::vector<Vantrel::RegInfo> cached;
    if (mCache.listRegInfo(cached) != Vantrel::Cache::kOk) {
        VT_LOG_WARN << "RegInfoSync: the cached registrations cannot be read; none restored.";
        return 0;
    }
    std::map<std::string, sip::ContactList> groups;
    const auto steadyNow = std::chrono::steady_clock::now();
    const std::int64_t now = unixNow();
    for (const auto& info : cached) {
        sip::ContactInstanceRecord record;
        if (fromRegInfo(info, steadyNow, now, record)) {
            mWritten[info.aor].insert(info.contact);
            groups[info.aor].push_back(std::move(record));
        }
    }
    std::size_t restored = 0;
    for (auto& [aor, list] : groups) {
        const std::size_t stored = mDb.store().restoreAor(aor, std::move(list));
        restored += stored;
        // A restored extension is online as much as one that registered since the start;
        // its user agent is not kept in Redis, so it is unknown until the phone refreshes
        // (an agent a REGISTER has named already stays).
        if (stored == 0 || mStats == nullptr)
            continue;
        const sip::Uri uri = sip::Uri::fromString(aor);
        if (mStats->getNumberState(uri).empty())
            mStats->addRegistration(uri, {});
    }
    VT_LOG_INFO << "RegInfoSync: restored " << restored << " registrations.";
    return restored;
}

void RegInfoSync::collectWrites(const std::string& aor, const sip::ContactList& contacts,
                                std::vector<Vantrel::RegInfo>& writes) const
{
    const auto steadyNow = std::chrono::steady_clock::now();
    const std::int64_t now = unixNow();
    std::set<std::string> live;
    for (const auto& record : contacts) {
        writes.push_back(toRegInfo(aor, record, steadyNow, now));
        live.insert(writes.back().contact);
    }
    // A binding that went must not come back at the next start: its key goes now.
    const auto written = mWritten.find(aor);
    if (written == mWritten.end())
        return;
    for (const auto& contact : written->second) {
        if (live.count(contact) != 0)
            continue;
        Vantrel::RegInfo gone;
        gone.aor = aor;
        gone.contact = contact;
        gone.expires = kRemovedExpiry;
        writes.push_back(std::move(gone));
    }
}

void RegInfoSync::noteTaken(const Vantrel::RegInfo& record)
{
    if (record.expires != kRemovedExpiry) {
        mWritten[record.aor].insert(record.contact);
        return;
    }
    const auto it = mWritten.find(record.aor);
    if (it == mWritten.end())
        return;
    it->second.erase(record.contact);
    if (it->second.empty())
        mWritten.erase(it);
}

bool RegInfoSync::redisTakesWrites()
{
    // Empty texts make a key no binding has; the past expiry deletes it in the same step.
    Vantrel::RegInfo probe;
    probe.expires = kRemovedExpiry;
    return mCache.setRegInfos({probe}) == Vantrel::Cache::kOk;
}

bool RegInfoSync::writeRecords(const std::vector<Vantrel::RegInfo>& writes, std::vector<Outcome>& outcomes)
{
    outcomes.assign(writes.size(), Outcome::Unreached);
    const auto take = [&](std::size_t first, std::size_t count) {
        const auto from = writes.begin() + static_cast<std::ptrdiff_t>(first);
        const std::vector<Vantrel::RegInfo> part(from, from + static_cast<std::ptrdiff_t>(count));
        if (mCache.setRegInfos(part) != Vantrel::Cache::kOk)
            return false;
        std::fill_n(outcomes.begin() + static_cast<std::ptrdiff_t>(first), count, Outcome::Taken);
        return true;
    };
    // One round trip for the whole batch: at a high REGISTER rate one write per binding
    // left the mirror ever further behind.
    if (writes.empty() || take(0, writes.size()))
        return true;
    // Its one answer is the same for a Redis that is away and for one record it refuses
    // for ever (the key holds another type): retried whole, that record held back every
    // other one and was sent again each second without end. A write Redis must take tells
    // the two apart; halves of the failed part then find the refused records.
    if (!redisTakesWrites())
        return false;
    std::vector<std::pair<std::size_t, std::size_t>> failed{{0, writes.size()}};   // first, count
    while (!failed.empty()) {
        const auto [first, count] = failed.back();
        failed.pop_back();
        if (count == 1) {
            outcomes[first] = Outcome::Refused;
            mRefusedWrites.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const std::size_t half = count / 2;
        for (const auto& [partFirst, partCount] :
             {std::pair{first, half}, std::pair{first + half, count - half}}) {
            if (take(partFirst, partCount))
                continue;
            // Redis went away meanwhile: what is left did not reach it.
            if (!redisTakesWrites())
                return false;
            failed.emplace_back(partFirst, partCount);
        }
    }
    return true;
}

std::size_t RegInfoSync::flushPending(std::size_t maxAors)
{
    bool written = false;
    return writeBatch(maxAors, written);
}

std::size_t RegInfoSync::writeBatch(std::size_t maxAors, bool& written)
{
    written = false;
    std::vector<std::string> batch;
    {
        std::lock_guard lock(mMutex);
        while (!mPending.empty() && batch.size() < maxAors) {
            auto node = mPending.extract(mPending.begin());
            // The new list is written whole: a refused record of the AOR is tried afresh.
            mRefused.erase(node.value());
            batch.push_back(std::move(node.value()));
        }
        if (batch.empty())
            return 0;
        mBusy = true;
    }
    std::vector<Vantrel::RegInfo> writes;
    std::vector<std::size_t> owners;   // the batch entry of each write
    std::vector<Outcome> outcomes;
    bool thrown = false;
    try {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // The store's list now, not the one the notice carried: notices of one AOR can
            // come in another order than its changes (the purge's, read before a REGISTER,
            // told after it), and the last one told would undo the last change. A change
            // after this read is pending again and written next.
            collectWrites(batch[i], mDb.store().getContacts(batch[i]), writes);
            owners.resize(writes.size(), i);
        }
        written = writeRecords(writes, outcomes);
        if (!written) {
            VT_LOG_WARN << "RegInfoSync: writing the bindings of " << batch.size()
                        << " addresses failed; they are written again later.";
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "RegInfoSync: " << e.what();
        written = false;
        thrown = true;
    }
    owners.resize(writes.size(), batch.size());
    outcomes.resize(writes.size(), Outcome::Unreached);
    // An AOR with a record that did not reach Redis is written again whole.
    std::vector<bool> again(batch.size() + 1, thrown);
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (outcomes[k] == Outcome::Unreached)
            again[owners[k]] = true;
    // Noted as written only once Redis took it: forgotten here, the key of a binding that
    // went during the failure would stay, and a restart would bring the binding back.
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (outcomes[k] == Outcome::Taken)
            noteTaken(writes[k]);
    {
        std::lock_guard lock(mMutex);
        const auto due = std::chrono::steady_clock::now() + kRetry;
        for (std::size_t k = 0; k < writes.size(); ++k) {
            if (outcomes[k] != Outcome::Refused || again[owners[k]])
                continue;
            auto& record = writes[k];
            auto& slot = mRefused[record.aor][record.contact];
            slot.tries = 1;
            slot.due = due;
            slot.record = std::move(record);
        }
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (again[i])
                mPending.insert(std::move(batch[i]));
        mBusy = false;
    }
    mIdle.notify_all();
    return batch.size();
}

bool RegInfoSync::retryRefused(bool all)
{
    std::vector<Vantrel::RegInfo> writes;
    {
        std::lock_guard lock(mMutex);
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [aor, contacts] : mRefused) {
            // A newer list of the AOR is on its way and drops these.
            if (mPending.count(aor) != 0)
                continue;
            for (const auto& [contact, refused] : contacts)
                if (all || refused.due <= now)
                    writes.push_back(refused.record);
        }
        if (writes.empty())
            return true;
        mBusy = true;
    }
    std::vector<Outcome> outcomes;
    bool reached = false;
    try {
        reached = writeRecords(writes, outcomes);
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "RegInfoSync: " << e.what();
    }
    outcomes.resize(writes.size(), Outcome::Unreached);
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (outcomes[k] == Outcome::Taken)
            noteTaken(writes[k]);
    std::vector<const Vantrel::RegInfo*> givenUp;
    {
        std::lock_guard lock(mMutex);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < writes.size(); ++k) {
            // Refused records change on this thread only: each is still there.
            const auto aor = mRefused.find(writes[k].aor);
            if (aor == mRefused.end())
                continue;
            const auto slot = aor->second.find(writes[k].contact);
            if (slot == aor->second.end())
                continue;
            auto& refused = slot->second;
            if (outcomes[k] == Outcome::Unreached) {
                refused.due = now + kRetry;   // not its fault: no try counted
                continue;
            }
            if (outcomes[k] == Outcome::Refused && ++refused.tries < kRefusedTries) {
                refused.due = now + kRetry * (1u << (refused.tries - 1));
                continue;
            }
            if (outcomes[k] == Outcome::Refused)
                givenUp.push_back(&writes[k]);
            aor->second.erase(slot);
            if (aor->second.empty())
                mRefused.erase(aor);
        }
        // Counted before the mirror shows idle: whoever waits for idle then reads the count.
        mGivenUp.fetch_add(givenUp.size(), std::memory_order_relaxed);
        mBusy = false;
    }
    mIdle.notify_all();
    for (const auto* record : givenUp) {
        // The contact stays out of the log: its parameters may carry a device's tokens.
        const char* what = record->expires == kRemovedExpiry ? "removal" : "record";
        VT_LOG_WARN << "RegInfoSync: Redis refused a binding " << what << " of " << record->aor << " " << kRefusedTries
                    << " times; it is given up until that address changes again.";
    }
    return reached;
}

std::chrono::steady_clock::time_point RegInfoSync::nextRetryLocked() const
{
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [aor, contacts] : mRefused)
        for (const auto& [contact, refused] : contacts)
            next = std::min(next, refused.due);
    return next;
}

RegInfoSync::Stats RegInfoSync::stats() const
{
    return {mRefusedWrites.load(std::memory_order_relaxed), mGivenUp.load(std::memory_order_relaxed)};
}

bool RegInfoSync::flushOnePending()
{
    return flushPending(1) != 0;
}

bool RegInfoSync::waitIdle(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(mMutex);
    return mIdle.wait_for(lock, deadline, [this] { return mPending.empty() && mRefused.empty() && !mBusy; });
}

void RegInfoSync::start()
{
    std::lock_guard lock(mMutex);
    if (mThread.joinable())
        return;
    mStopping = false;
    mThread = std::thread([this] { run(); });
}

void RegInfoSync::stop()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (!mThread.joinable())
        return;
    mThread.join();
    // A change made while the writer ended its last round is written here, on the
    // stopping thread, which is now the only writer.
    writeAllPending();
}

void RegInfoSync::writeAllPending()
{
    // Each round trip is bounded by the cache's own time-outs; an unreachable Redis
    // fails the first, and the rest would only lengthen the stop.
    bool written = true;
    while (written && writeBatch(kWriteBatch, written) != 0) {
    }
    // A refused record has its last try now, due or not.
    if (written)
        (void)retryRefused(true);
}

void RegInfoSync::run()
{
    auto nextPurge = std::chrono::steady_clock::now() + mPurgePeriod;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(mMutex);
            mWake.wait_until(lock, std::min(nextPurge, nextRetryLocked()),
                             [this] { return mStopping || !mPending.empty(); });
            // The changes of the next moments join this round trip: woken for each
            // REGISTER, the writer sent one small batch per binding under load.
            if (!mPending.empty())
                mWake.wait_for(lock, kGather, [this] { return mStopping; });
            stopping = mStopping;
        }
        // A stop writes what is pending first: an un-REGISTER left unwritten would be
        // restored at the next start.
        if (stopping) {
            writeAllPending();
            return;
        }
        bool written = true;
        bool failed = false;
        while (!failed && writeBatch(kWriteBatch, written) != 0)
            failed = !written;
        if (!failed)
            failed = !retryRefused(false);
        if (failed) {
            // Redis did not take the batch: it waits in pending, and the next try comes
            // after a pause rather than at once.
            std::unique_lock lock(mMutex);
            (void)mWake.wait_for(lock, kRetry, [this] { return mStopping; });
        }
        if (std::chrono::steady_clock::now() >= nextPurge) {
            // Dropping lapsed bindings tells this observer, so their keys go on the next turn.
            (void)mDb.purge(mStats);
            nextPurge = std::chrono::steady_clock::now() + mPurgePeriod;
        }
    }
}

} // namespace VantPBX
