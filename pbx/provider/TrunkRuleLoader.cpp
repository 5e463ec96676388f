/*
 * Requests and the periodic poll both end in load(), which queries the database without holding
 * mMutex and then parks the result in mRead until take() collects it. mWatched holds the mark
 * wanted for a tenant and decides whether a finished read may still be stored. The thread starts
 * in the constructor body, once the members are built, and stops in the destructor.
 */
#include "pbx/provider/TrunkRuleLoader.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

// Rule reads waiting for the loader; a full queue leaves the read to the dialog thread.
constexpr std::size_t kQueueCapacity = 1024;

} // namespace

std::vector<std::pair<std::string, std::string>>
staleRuleTenants(const std::map<std::string, std::string>& marks, const std::string& any,
                 const std::vector<std::pair<std::string, std::string>>& held)
{
    // The common entry is skipped because it could equal `any` by itself and hide a restart. With
    // marks a=7, b=9 and `any` 9, b carries it and tenants are compared one by one; with `any` 1
    // all held tenants are stale. An empty map also counts as restarted.
    const bool restarted = std::none_of(marks.begin(), marks.end(), [&](const auto& entry) {
        return entry.first != Vantrel::Cache::kAnyTenantRules && entry.second == any;
    });
    std::vector<std::pair<std::string, std::string>> stale;
    for (const auto& [tenant, mark] : held) {
        const auto now = marks.find(tenant);
        const std::string current = now == marks.end() ? std::string() : now->second;
        if (restarted || current != mark)
            stale.emplace_back(tenant, current);
    }
    return stale;
}

TrunkRuleLoader::TrunkRuleLoader(Vantrel::DAO& dao, Vantrel::Persistence& db, std::chrono::milliseconds poll)
    : mDao(dao), mDb(db), mPollEvery(poll), mThread("TrunkRuleLoader", kQueueCapacity, poll, [this] { this->poll(); })
{
    mThread.start();
}

TrunkRuleLoader::~TrunkRuleLoader() { mThread.stop(); }

bool TrunkRuleLoader::request(const std::string& tenant, const std::string& mark)
{
    {
        // Recorded before the post so that load() finds its own mark, and kept even when the queue
        // refuses the read.
        std::lock_guard lock(mMutex);
        mWatched[tenant] = mark;
    }
    return mThread.post([this, tenant, mark] { load(tenant, mark); });
}

void TrunkRuleLoader::watch(const std::string& tenant, const std::string& mark)
{
    std::lock_guard lock(mMutex);
    mWatched[tenant] = mark;
}

std::vector<TrunkRuleLoader::Rules> TrunkRuleLoader::take()
{
    std::vector<Rules> out;
    std::lock_guard lock(mMutex);
    for (auto& [tenant, rules] : mRead)
        out.push_back(std::move(rules));
    mRead.clear();
    return out;
}

void TrunkRuleLoader::load(const std::string& tenant, const std::string& mark)
{
    Rules rules;
    rules.tenant = tenant;
    rules.mark = mark;
    // If the inbound query fails the outbound one is not run; the entry is still stored, with read
    // false, so that the taker learns of the failure.
    rules.read = mDb.listInboundRules(tenant, rules.inbound) == Vantrel::PersistenceResult::Ok &&
                 mDb.listOutboundRules(tenant, rules.outbound) == Vantrel::PersistenceResult::Ok;
    std::lock_guard lock(mMutex);
    // A later change asked for meanwhile is read by its own request: this one is stale.
    if (const auto watched = mWatched.find(tenant); watched != mWatched.end() && watched->second != mark)
        return;
    mRead[tenant] = std::move(rules);
}

void TrunkRuleLoader::poll()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - mLastPoll < mPollEvery)
        return;
    // Set before the cache is asked, so a failing cache is tried again only after a full interval.
    mLastPoll = now;
    // The marks before the rules: a change committed meanwhile leaves a newer mark. A cache
    // that cannot answer leaves the check to the dialog thread's next call.
    std::string any;
    std::map<std::string, std::string> marks;
    if (mDao.trunkRulesMarks(any) != Vantrel::DaoResult::Ok || any == mAny)
        return;
    if (mDao.trunkRulesMarks(any, &marks) != Vantrel::DaoResult::Ok)
        return;
    std::vector<std::pair<std::string, std::string>> held;
    {
        std::lock_guard lock(mMutex);
        // Copied so that the lock is free during the queries; load() locks mMutex itself, and a
        // std::mutex cannot be locked twice by one thread.
        held.assign(mWatched.begin(), mWatched.end());
    }
    for (const auto& [tenant, mark] : staleRuleTenants(marks, any, held)) {
        {
            std::lock_guard lock(mMutex);
            // Must precede load(), which would otherwise see the old mark and drop what it read.
            mWatched[tenant] = mark;
        }
        load(tenant, mark);
    }
    // Kept back until the loads are done; the early returns leave it unchanged, so the next poll
    // looks again.
    mAny = any;
}

} // namespace VantPBX
