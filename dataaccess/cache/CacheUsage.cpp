#include "dataaccess/cache/CacheOps.hpp"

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
