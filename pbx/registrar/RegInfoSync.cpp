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

void RegInfoSync::onAorModified(const std::string& aor, const sip::ContactList& contacts)
{
    bool wasIdle = false;
    {
        std::lock_guard lock(mMutex);
        // The writer sleeps only once it found nothing pending: a change behind others
        // needs no wake-up, which saved the registering thread a futex call per REGISTER.
        wasIdle = mPending.empty();
        mPending[aor] = contacts;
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
    info.reg_id = 0;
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

std::set<std::string> RegInfoSync::collectWrites(const std::string& aor, const sip::ContactList& contacts,
                                                 std::vector<Vantrel::RegInfo>& writes) const
{
    const auto steadyNow = std::chrono::steady_clock::now();
    const std::int64_t now = unixNow();
    std::set<std::string> live;
    for (const auto& record : contacts) {
        writes.push_back(toRegInfo(aor, record, steadyNow, now));
        live.insert(writes.back().contact);
    }
    // A binding that went must not come back at the next start: its key goes now. An
    // expiry in the past makes Redis delete the key.
    const auto written = mWritten.find(aor);
    if (written == mWritten.end())
        return live;
    for (const auto& contact : written->second) {
        if (live.count(contact) != 0)
            continue;
        Vantrel::RegInfo gone;
        gone.aor = aor;
        gone.contact = contact;
        gone.expires = 1;
        writes.push_back(std::move(gone));
    }
    return live;
}

std::size_t RegInfoSync::flushPending(std::size_t maxAors)
{
    bool written = false;
    return writeBatch(maxAors, written);
}

std::size_t RegInfoSync::writeBatch(std::size_t maxAors, bool& written)
{
    written = false;
    std::vector<std::pair<std::string, sip::ContactList>> batch;
    {
        std::lock_guard lock(mMutex);
        while (!mPending.empty() && batch.size() < maxAors) {
            auto node = mPending.extract(mPending.begin());
            batch.emplace_back(std::move(node.key()), std::move(node.mapped()));
        }
        if (batch.empty())
            return 0;
        mBusy = true;
    }
    std::vector<std::set<std::string>> held;
    try {
        // One round trip for the whole batch: at a high REGISTER rate one write per
        // binding left the mirror ever further behind.
        std::vector<Vantrel::RegInfo> writes;
        held.reserve(batch.size());
        for (const auto& [aor, contacts] : batch)
            held.push_back(collectWrites(aor, contacts, writes));
        written = mCache.setRegInfos(writes) == Vantrel::Cache::kOk;
        if (!written) {
            VT_LOG_WARN << "RegInfoSync: writing the bindings of " << batch.size()
                        << " addresses failed; they are written again later.";
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "RegInfoSync: " << e.what();
    }
    if (written) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (held[i].empty())
                mWritten.erase(batch[i].first);
            else
                mWritten[batch[i].first] = std::move(held[i]);
        }
    }
    {
        std::lock_guard lock(mMutex);
        // Noted as written only once Redis took it: forgotten here, the key of a binding that
        // went during the failure would stay, and a restart would bring the binding back.
        if (!written)
            for (auto& [aor, contacts] : batch)
                (void)mPending.try_emplace(std::move(aor), std::move(contacts));   // a later change wins
        mBusy = false;
    }
    mIdle.notify_all();
    return batch.size();
}

bool RegInfoSync::flushOnePending()
{
    return flushPending(1) != 0;
}

bool RegInfoSync::waitIdle(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(mMutex);
    return mIdle.wait_for(lock, deadline, [this] { return mPending.empty() && !mBusy; });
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
}

void RegInfoSync::run()
{
    auto nextPurge = std::chrono::steady_clock::now() + mPurgePeriod;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(mMutex);
            mWake.wait_until(lock, nextPurge, [this] { return mStopping || !mPending.empty(); });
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
