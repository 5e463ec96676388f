// The change marks of the trunk rules, for readers that keep the rules in memory.
#include "dataaccess/cache/CacheOps.hpp"

#include <array>
#include <cstdio>
#include <random>

namespace Vantrel {
namespace {

constexpr const char* kMarksKey = "trunkrules@";

} // namespace

std::string keys::freshToken()
{
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    std::array<char, 33> text{};
    (void)std::snprintf(text.data(), text.size(), "%016llx%016llx",
                        static_cast<unsigned long long>(generator()), static_cast<unsigned long long>(generator()));
    return text.data();
}

int Cache::markTrunkRulesChanged(const std::string& tenant)
{
    const std::string token = keys::freshToken();
    // One command: a reader never sees the tenant's mark without the common one.
    return run([&](rediscpp::Connection& connection) {
        return connection
            .execute(rediscpp::Command("HSET").arg(kMarksKey).arg(tenant).arg(token).arg(kAnyTenantRules).arg(token))
            .isInteger();
    });
}

int Cache::getTrunkRulesMark(std::string& out)
{
    return run([&](rediscpp::Connection& connection) {
        auto reply = connection.execute(rediscpp::Command("HGET").arg(kMarksKey).arg(kAnyTenantRules));
        if (reply.isNil()) {
            // Nothing marked since the cache was made or flushed: start a mark, so that
            // the next change is told apart from this state.
            (void)connection.execute(
                rediscpp::Command("HSETNX").arg(kMarksKey).arg(kAnyTenantRules).arg(keys::freshToken()));
            reply = connection.execute(rediscpp::Command("HGET").arg(kMarksKey).arg(kAnyTenantRules));
        }
        if (!reply.isString())
            return false;
        out = reply.str();
        return true;
    });
}

int Cache::getTrunkRulesMarks(std::map<std::string, std::string>& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("HGETALL").arg(kMarksKey));
        if (!reply.isArray() || reply.size() % 2 != 0)
            return false;
        std::map<std::string, std::string> marks;
        for (std::size_t i = 0; i + 1 < reply.size(); i += 2)
            marks[reply.element(i).str()] = reply.element(i + 1).str();
        out = std::move(marks);
        return true;
    });
}

} // namespace Vantrel
