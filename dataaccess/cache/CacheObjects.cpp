/*
 * Caches a tenant's conference rooms, IVRs, tariffs, blacklist entries, call details and call
 * reports in Redis, each record in a hash whose key is built from the tenant and the record's
 * number, prefix or id. Most operations pair such a key with a field binding and leave the
 * transfer to the shared read and write helpers. Call details are the exception: one record spans
 * a detail hash and one hash per target, joined by a count in the detail hash. Rooms and IVRs lose
 * their credentials entry when removed, while the other removals touch only the record's own keys.
 */
#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

std::string confRoomKey(const std::string& tenant, const std::string& number)
{
    return keys::tenantKey(tenant, "confroom@", number);
}
std::string ivrKey(const std::string& tenant, const std::string& number)
{
    return keys::tenantKey(tenant, "ivr@", number);
}
std::string tariffKey(const std::string& tenant, const std::string& prefix)
{
    return keys::tenantKey(tenant, "tariff@", prefix);
}
std::string blacklistKey(const std::string& tenant, const std::string& number)
{
    return keys::tenantKey(tenant, "blacklist@", number);
}
std::string cdrKey(const std::string& tenant, const std::string& callId)
{
    return keys::tenantKey(tenant, "cdr_detail@", callId);
}
// The index is the target's position in the record, counted from 0: call "abc" has its third
// target under the id "abc@2".
std::string cdrTargetKey(const std::string& tenant, const std::string& callId, std::size_t index)
{
    return keys::tenantKey(tenant, "cdr_target@", callId + "@" + std::to_string(index));
}
std::string callReportKey(const std::string& tenant, const std::string& id)
{
    return keys::tenantKey(tenant, "call_report@", id);
}

// The highest target count getCdr accepts: 10000 still passes, 10001 makes the read fail.
constexpr std::uint32_t kMaxCdrTargets = 10000;

} // namespace

int Cache::setConfRoom(const std::string& tenant, const ConferenceRoomInfo& record)
{
    return writeRecord(confRoomKey(tenant, record.number), record, fields::confRoom<const ConferenceRoomInfo>);
}

int Cache::getConfRoomSummary(const std::string& tenant, const std::string& number, ConferenceRoomSummary& out)
{
    return readKeyed(confRoomKey(tenant, number), out, &ConferenceRoomSummary::number, number, fields::confRoomSummary<ConferenceRoomSummary>);
}

int Cache::getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out)
{
    return readKeyed(confRoomKey(tenant, number), out, &ConferenceRoomInfo::number, number, fields::confRoom<ConferenceRoomInfo>);
}

int Cache::removeConfRoom(const std::string& tenant, const std::string& number)
{
    return removeKeys({confRoomKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::setIvr(const std::string& tenant, const IvrRecord& record)
{
    return writeRecord(ivrKey(tenant, record.number), record, fields::ivr<const IvrRecord>);
}

// Needs just the name, so it binds field 0 alone instead of the full IVR layout. The number is
// taken from the argument.
int Cache::getIvrSummary(const std::string& tenant, const std::string& number, IvrSummary& out)
{
    return readRecord(ivrKey(tenant, number), out, [&](HashFields& f, IvrSummary& r) {
        r.number = number;
        f.at(0, r.name);
    });
}

int Cache::getIvr(const std::string& tenant, const std::string& number, IvrRecord& out)
{
    return readKeyed(ivrKey(tenant, number), out, &IvrRecord::number, number, fields::ivr<IvrRecord>);
}

int Cache::removeIvr(const std::string& tenant, const std::string& number)
{
    return removeKeys({ivrKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::setTariff(const std::string& tenant, const TariffRecord& record)
{
    return writeRecord(tariffKey(tenant, record.prefix), record, fields::tariff<const TariffRecord>);
}

// A tariff has no shorter form, so the summary is the full record.
int Cache::getTariffSummary(const std::string& tenant, const std::string& prefix, TariffRecord& out)
{
    return getTariff(tenant, prefix, out);
}

int Cache::getTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out)
{
    return readKeyed(tariffKey(tenant, prefix), out, &TariffRecord::prefix, prefix, fields::tariff<TariffRecord>);
}

int Cache::removeTariff(const std::string& tenant, const std::string& prefix)
{
    return removeKeys({tariffKey(tenant, prefix)});
}

// Finds the tariffs by key pattern, then deletes what was found in one step. The pattern repeats
// the "tariff@" of tariffKey, and the two have to change together or the walk matches nothing.
int Cache::removeAllTariffs(const std::string& tenant)
{
    // A walk cut short would leave the rates it did not reach behind a removal that succeeded.
    std::vector<std::string> found;
    if (keys::collectAll(*this, tenantKeyPrefix(tenant) + "tariff@*", found) != kOk)
        return kError;
    return deleteAtomically(found, {});
}

// Stores the description alone, in field "1"; the number exists only in the key. HSET answers 0
// when it overwrites an entry, so any integer reply is a success.
int Cache::setBlacklist(const std::string& tenant, const BlacklistRecord& record)
{
    return run([&](rediscpp::Connection& connection) {
        return connection
            .execute(rediscpp::Command("HSET").arg(blacklistKey(tenant, record.number)).arg("1").arg(record.description))
            .isInteger();
    });
}

// An empty description is still a string reply and therefore a hit; an entry that is not there
// gives nil and fails. On failure out is not touched.
int Cache::getBlacklist(const std::string& tenant, const std::string& number, BlacklistRecord& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("HGET").arg(blacklistKey(tenant, number)).arg("1"));
        if (!reply.isString())
            return false;
        out.number = number;
        out.description = reply.str();
        return true;
    });
}

int Cache::removeBlacklist(const std::string& tenant, const std::string& number)
{
    return removeKeys({blacklistKey(tenant, number)});
}

// Writes the detail hash with the target count in field 20, then each target under its own key.
// Three targets give a count of 3 and the indexes 0 to 2. If the call is stored again with one
// target, the hashes at 1 and 2 remain, but the count of 1 keeps getCdr from reading them.
int Cache::setCdr(const std::string& tenant, const CdrDetailRecord& record)
{
    const auto targetCount = static_cast<std::uint32_t>(record.targets.size());
    return run([&](rediscpp::Connection& connection) {
        HashFields detail;
        fields::cdrDetail(detail, record);
        // getCdr takes the count from this same position, so the two numbers must stay equal and
        // clear of the positions cdrDetail binds.
        detail.at(20, targetCount);
        rediscpp::Command write("HMSET");
        write.arg(cdrKey(tenant, record.callId));
        detail.appendPairs(write);
        bool ok = connection.execute(write).isOk();
        // Targets are written even when the detail hash was refused.
        for (std::size_t i = 0; i < record.targets.size(); ++i) {
            // Fresh for each target, so that a command carries the fields of one target only.
            HashFields target;
            fields::cdrTarget(target, record.targets[i]);
            rediscpp::Command writeTarget("HMSET");
            writeTarget.arg(cdrTargetKey(tenant, record.callId, i));
            target.appendPairs(writeTarget);
            // The command stands left of && on purpose: with ok first, one failed write would
            // short-circuit and the remaining targets would not be sent.
            ok = connection.execute(writeTarget).isOk() && ok;
        }
        return ok;
    });
}

// Reads the detail hash first, since only its count tells how many target hashes to ask for, then
// fetches those one at a time. The work is done on a copy, so out changes only when the call
// returns kOk.
int Cache::getCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out)
{
    std::uint32_t targetCount = 0;
    CdrDetailRecord copy = out;
    const int rc = readRecord(cdrKey(tenant, callId), copy, [&](HashFields& f, CdrDetailRecord& r) {
        r.callId = callId;
        fields::cdrDetail(f, r);
        f.at(20, targetCount);
    });
    if (rc != kOk)
        return rc;
    // A count no call can have means a damaged hash: treat it as a miss
    // instead of allocating whatever the stored text says.
    if (targetCount > kMaxCdrTargets)
        return kError;
    // Replaces targets that came in with the caller's record. The vector gets its full size before
    // the loop, so no entry moves while a read is filling it, and a target keeps its index even if
    // the one before it is missing.
    copy.targets.assign(targetCount, CdrTargetRecord{});
    for (std::uint32_t i = 0; i < targetCount; ++i) {
        // A missing or incomplete target hash leaves its entry empty.
        (void)readRecord(cdrTargetKey(tenant, callId, i), copy.targets[i],
                         [](HashFields& f, CdrTargetRecord& r) { fields::cdrTarget(f, r); });
    }
    out = std::move(copy);
    return kOk;
}

// Reads the detail hash alone, which spares the extra read per target that getCdr makes.
int Cache::getCdrSummary(const std::string& tenant, const std::string& callId, CdrDetailRecord& out)
{
    return readKeyed(cdrKey(tenant, callId), out, &CdrDetailRecord::callId, callId, fields::cdrSummary<CdrDetailRecord>);
}

int Cache::setCallReport(const std::string& tenant, const CallReportRecord& record)
{
    return writeRecord(callReportKey(tenant, record.id), record, fields::callReport<const CallReportRecord>);
}

int Cache::getCallReportSummary(const std::string& tenant, const std::string& id, CallReportSummary& out)
{
    return readRecord(callReportKey(tenant, id), out,
                      [](HashFields& f, CallReportSummary& r) { fields::callReportSummary(f, r); });
}

// Unlike the reads by number, this one passes the id only into the key; the record's own id is not
// set from the argument here.
int Cache::getCallReport(const std::string& tenant, const std::string& id, CallReportRecord& out)
{
    return readRecord(callReportKey(tenant, id), out,
                      [](HashFields& f, CallReportRecord& r) { fields::callReport(f, r); });
}

int Cache::removeCallReport(const std::string& tenant, const std::string& id)
{
    return removeKeys({callReportKey(tenant, id)});
}

} // namespace Vantrel
