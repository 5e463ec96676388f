#include "dataaccess/cache/CacheOps.hpp"

#include <chrono>

namespace Vantrel {
namespace {

constexpr const char* kPublicUsageKey = "usage@";
constexpr int kPublicCounters = 5;
constexpr const char* kTariffCounter = "10";

/// Adds a delta to one counter of a usage hash, atomically on the server,
/// never taking it below zero (a counter that is already negative is brought
/// to zero by a decrement). ARGV[3] = "1": a missing counter is not created
/// and the script answers -1; otherwise a missing counter starts from 0.
constexpr const char* kIncrementScript = R"lua(
local current = redis.call('HGET', KEYS[1], ARGV[1])
if not current then
  if ARGV[3] == '1' then return -1 end
  current = '0'
end
local value = tonumber(current)
if value == nil then return redis.error_reply('ERR counter is not a number') end
local target = value + tonumber(ARGV[2])
if target < 0 then target = 0 end
return redis.call('HINCRBY', KEYS[1], ARGV[1], target - value)
)lua";

/// How long a change's mark holds fills back at most: a writer that died after marking
/// keeps the counters from being filled no longer than this. A change that ends after its
/// mark lapsed drops the hash, since a fill may have counted its rows meanwhile.
constexpr std::chrono::milliseconds kChangeMarkLife = std::chrono::minutes(10);

/// Marks a change. KEYS: the marks (a sorted set of tokens by deadline). ARGV: deadline,
/// token, the set's own lifetime in milliseconds.
constexpr const char* kBeginChangeScript = R"lua(
redis.call('ZADD', KEYS[1], ARGV[1], ARGV[2])
redis.call('PEXPIRE', KEYS[1], ARGV[3])
return 1
)lua";

/// Ends a change. KEYS: the hash, the marks, the count of ended changes. ARGV: token (empty
/// for a change that was never marked), counter, delta. Answers 1 when the hash holds the
/// change, 0 when there is no (whole) hash to hold it and the caller is to fill it.
constexpr const char* kEndChangeScript = R"lua(
local held = 1
if ARGV[1] ~= '' then held = redis.call('ZREM', KEYS[2], ARGV[1]) end
redis.call('INCR', KEYS[3])
if held == 0 then
  redis.call('DEL', KEYS[1])
  return 0
end
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
local delta = tonumber(ARGV[3])
if delta == 0 then return 1 end
local current = tonumber(redis.call('HGET', KEYS[1], ARGV[2]))
if current == nil then
  redis.call('DEL', KEYS[1])
  return 0
end
local target = current + delta
if target < 0 then target = 0 end
redis.call('HSET', KEYS[1], ARGV[2], target)
return 1
)lua";

/// Stores counters read from the database when no change is marked and none ended since
/// the stamp was taken. KEYS: the hash, the marks, the count of ended changes. ARGV: the
/// stamp, the time now in milliseconds (marks past their deadline lapse), then the fields.
constexpr const char* kFillScript = R"lua(
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', ARGV[2])
if redis.call('ZCARD', KEYS[2]) > 0 then return 0 end
local ended = redis.call('GET', KEYS[3]) or ''
if ended ~= ARGV[1] then return 0 end
redis.call('DEL', KEYS[1])
redis.call('HSET', KEYS[1], unpack(ARGV, 3))
return 1
)lua";

/// The three keys of one set of counters: the tenant's, or the system-wide ones for an
/// empty scope.
struct UsageKeys {
    std::string hash;
    std::string marks;
    std::string ended;
};

UsageKeys usageKeys(const std::string& scope)
{
    const std::string prefix = scope.empty() ? std::string() : Cache::tenantKeyPrefix(scope);
    return {scope.empty() ? std::string(kPublicUsageKey) : keys::privateUsageKey(scope), prefix + "usagemarks@",
            prefix + "usageended@"};
}

std::int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using keys::bindCounters;
using keys::kPrivateCounters;
using keys::privateUsageKey;

} // namespace

int Cache::setPublicUsage(const PublicUsage& usage)
{
    HashFields f;
    bindCounters(f, usage, kPublicCounters);
    return writeHash(kPublicUsageKey, f);
}

int Cache::getPublicUsage(PublicUsage& out)
{
    return readRecord(kPublicUsageKey, out, [](HashFields& f, PublicUsage& r) { bindCounters(f, r, kPublicCounters); });
}

int Cache::incrPublicUsage(std::uint32_t counter, std::int32_t delta)
{
    return incrementCounter(kPublicUsageKey, counter, delta, true);
}

int Cache::setPrivateUsage(const std::string& tenant, const PrivateUsage& usage)
{
    HashFields f;
    bindCounters(f, usage, kPrivateCounters);
    return writeHash(privateUsageKey(tenant), f);
}

int Cache::getPrivateUsage(const std::string& tenant, PrivateUsage& out)
{
    return readRecord(privateUsageKey(tenant), out,
                      [](HashFields& f, PrivateUsage& r) { bindCounters(f, r, kPrivateCounters); });
}

int Cache::incrPrivateUsage(const std::string& tenant, std::uint32_t counter, std::int32_t delta)
{
    return incrementCounter(privateUsageKey(tenant), counter, delta, false);
}

int Cache::setPrivateUsageField(const std::string& tenant)
{
    return run([&](rediscpp::Connection& connection) {
        return connection.execute(rediscpp::Command("HSET").arg(privateUsageKey(tenant)).arg(kTariffCounter).arg("0"))
            .isInteger();
    });
}

int Cache::beginUsageChange(const std::string& scope, std::string& token)
{
    std::string made = keys::freshToken();
    const auto k = usageKeys(scope);
    const int rc = run([&](rediscpp::Connection& connection) {
        return connection
            .execute(rediscpp::Command("EVAL")
                         .arg(kBeginChangeScript)
                         .arg("1")
                         .arg(k.marks)
                         .arg(millisecondsNow() + kChangeMarkLife.count())
                         .arg(made)
                         .arg(kChangeMarkLife.count()))
            .isInteger();
    });
    if (rc == kOk)
        token = std::move(made);
    return rc;
}

int Cache::endUsageChange(const std::string& scope, const std::string& token, std::uint32_t counter,
                          std::int32_t delta, bool& held)
{
    held = false;
    const auto k = usageKeys(scope);
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("EVAL")
                                                  .arg(kEndChangeScript)
                                                  .arg("3")
                                                  .arg(k.hash)
                                                  .arg(k.marks)
                                                  .arg(k.ended)
                                                  .arg(token)
                                                  .arg(counter)
                                                  .arg(delta));
        if (!reply.isInteger())
            return false;
        held = reply.integer() == 1;
        return true;
    });
}

int Cache::getUsageStamp(const std::string& scope, std::string& stamp)
{
    return readCount(usageKeys(scope).ended, stamp);
}

int Cache::fillUsage(const std::string& scope, const HashFields& fields, const std::string& stamp, bool& stored)
{
    stored = false;
    const auto k = usageKeys(scope);
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command command("EVAL");
        command.arg(kFillScript).arg("3").arg(k.hash).arg(k.marks).arg(k.ended).arg(stamp).arg(millisecondsNow());
        fields.appendPairs(command);
        const auto reply = connection.execute(command);
        if (!reply.isInteger())
            return false;
        stored = reply.integer() == 1;
        return true;
    });
}

int Cache::fillPublicUsage(const PublicUsage& usage, const std::string& stamp, bool& stored)
{
    HashFields f;
    bindCounters(f, usage, kPublicCounters);
    return fillUsage(std::string(), f, stamp, stored);
}

int Cache::fillPrivateUsage(const std::string& tenant, const PrivateUsage& usage, const std::string& stamp,
                            bool& stored)
{
    HashFields f;
    bindCounters(f, usage, kPrivateCounters);
    return fillUsage(tenant, f, stamp, stored);
}

int Cache::incrementCounter(const std::string& key, std::uint32_t counter, std::int32_t delta, bool mustExist)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("EVAL")
                                                  .arg(kIncrementScript)
                                                  .arg("1")
                                                  .arg(key)
                                                  .arg(counter)
                                                  .arg(delta)
                                                  .arg(mustExist));
        return reply.isInteger() && reply.integer() >= 0;
    });
}

} // namespace Vantrel
