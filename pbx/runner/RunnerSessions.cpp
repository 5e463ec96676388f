// Calls in progress and billing rates, as the management RPC reaches them.
#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/cdr/CDRManager.hpp"
#include "pbx/cdr/InfoProcessor.hpp"
#include "pbx/stats/StatsCache.hpp"

#include <algorithm>
#include <future>
#include <limits>

namespace VantPBX {
namespace {

/// Within the gateway's 1.5 s deadline for the RPC's answer.
constexpr std::chrono::milliseconds kCreateCallWait{1000};

} // namespace

void PBXRunner::listCallSessions(const std::string& domain, std::int32_t first, std::int32_t last,
                                 std::vector<CallSessionEntry>& out, std::int32_t& total)
{
    total = 0;
    if (!mStats)
        return;
    std::vector<CallSessionRecord> page;
    mStats->listCallSessions(domain, page, first, last, total);
    for (const auto& s : page)
        out.push_back(CallSessionEntry{s.sessionId, s.caller.toString(), s.callee.toString(), s.startTime,
                                       s.answerTime, s.duration});
}

CallEndResult PBXRunner::endCallSession(const std::string& domain, std::uint32_t sessionId)
{
    if (!mRunning || !mStats)
        return CallEndResult::Refused;
    // The gateway knows the low 32 bits of the id; the call must touch the tenant's domain.
    std::vector<CallSessionRecord> calls;
    std::int32_t total = 0;
    mStats->listCallSessions(domain, calls, 1, std::numeric_limits<std::int32_t>::max(), total);
    const auto it = std::find_if(calls.begin(), calls.end(), [sessionId](const CallSessionRecord& call) {
        return static_cast<std::uint32_t>(call.sessionId) == sessionId;
    });
    if (it == calls.end())
        return CallEndResult::NotFound;
    const auto callNumber = static_cast<std::int64_t>(it->sessionId);
    // Both legs get their BYE; the call leaves the statistics with its own end.
    return post([this, callNumber] {
               if (mB2bua)
                   mB2bua->endCalls({callNumber});
           })
               ? CallEndResult::Ok
               : CallEndResult::Refused;
}

CallCreateResult PBXRunner::createCall(const std::string& source, const std::vector<std::string>& targets)
{
    // Placed on the dialog thread, where the call control and its admission live; the
    // caller waits for the outcome, within the gateway's deadline for the answer.
    auto outcome = std::make_shared<std::promise<int>>();
    auto result = outcome->get_future();
    if (!post([this, source, targets, outcome] {
            outcome->set_value(mB2bua ? mB2bua->createCallImpl(source, targets) : 503);
        }))
        return CallCreateResult::Refused;
    if (result.wait_for(kCreateCallWait) != std::future_status::ready) {
        // Still queued: it is placed (or refused and logged) when its turn comes.
        VT_LOG_WARN << "PBXRunner: click-to-call from " << source << " still waits for the dialog thread";
        return CallCreateResult::Ok;
    }
    int status = 503;
    try {
        status = result.get();
    } catch (const std::future_error&) {
        return CallCreateResult::Refused;   // dropped unrun: the dialog layer stopped
    }
    switch (status) {
    case 0: return CallCreateResult::Ok;
    case 403: return CallCreateResult::Forbidden;
    default: return CallCreateResult::NotPlaced;
    }
}

bool PBXRunner::checkBusyIndex(const std::vector<std::string>& aors, std::vector<std::string>& misses,
                               std::vector<std::string>& busy)
{
    struct Found {
        std::vector<std::string> misses;
        std::vector<std::string> busy;
    };
    auto found = std::make_shared<std::promise<Found>>();
    auto result = found->get_future();
    if (!mRunning || !post([this, aors, found] {
            Found f;
            if (mB2bua)
                f.misses = mB2bua->busyIndexMisses(aors, f.busy);
            found->set_value(std::move(f));
        }))
        return false;
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return false;
    try {
        auto f = result.get();
        misses = std::move(f.misses);
        busy = std::move(f.busy);
    } catch (const std::future_error&) {
        return false;   // dropped unrun: the dialog layer stopped
    }
    return true;
}

bool PBXRunner::changeBilling(BillingChange change, const std::string& tenant, const std::string& /*prefix*/)
{
    if (!mRunning)
        return false;
    return postRatesReload(tenant, static_cast<int>(change));
}

bool PBXRunner::postRatesReload(const std::string& tenant, int change)
{
    if (!mRecordThread || !mRecords)
        return false;
    Vantrel::Persistence* records = mRecords.get();
    // Every change reads the tenant's whole table: one rate created, changed or removed
    // leaves it as the database has it, and rates stored by other ways come in with it.
    // A table that cannot be read stays as it was.
    return mRecordThread->post([records, tenant, change](CDRManager& cdr) {
        std::vector<Vantrel::TariffRecord> rows;
        if (records->listTariffs(tenant, rows) != Vantrel::PersistenceResult::Ok) {
            VT_LOG_WARN << "PBXRunner: the billing rates of tenant " << tenant << " cannot be read (change "
                        << change << "); the old ones stay";
            return;
        }
        RateTable rates;
        for (auto& row : rows)
            rates.put(std::move(row));
        cdr.setRates(tenant, std::move(rates));
    });
}

} // namespace VantPBX
