// The inbound number-mask check over 10,000 stored rules of 100 tenants, for a
// single mask, a mask with "*", the range 0-2147483647 and a 15-digit range:
// time per check and rules compared per second. Beside it, the same single
// check through std::regex patterns built the way a regular-expression matcher
// would need them, measured in the same run. With VT_PG_* and VT_REDIS_* set
// (as the test command sets them), the same rules are stored in a private copy
// of the schema database and the whole check, reads through Redis included,
// is timed too. Exits non-zero when a check gives a wrong answer.

#include "restgateway/rest/NumberMask.hpp"

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Vantrel::StoredMask;

std::vector<StoredMask> storedRules()
{
    std::vector<StoredMask> rules;
    for (int tenant = 0; tenant < 100; ++tenant) {
        for (int i = 0; i < 100; ++i) {
            const int n = tenant * 100 + i;
            std::string mask;
            switch (n % 3) {
            case 0: mask = "1415" + std::to_string(5550000 + n); break;           // single number
            case 1: mask = "99" + std::to_string(100000000 + n) + "*"; break;       // prefix with "*"
            default:
                mask = std::to_string(41555500000LL + n * 100) + "-" + std::to_string(41555500099LL + n * 100); // range
                break;
            }
            rules.push_back({"t" + std::to_string(tenant), "r" + std::to_string(i), mask});
        }
    }
    return rules;
}

struct Form {
    const char* name;
    std::string mask;
    bool available;
};

double millisecondsPerCheck(const std::vector<StoredMask>& rules, const Form& form, int rounds, bool& ok)
{
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (Vantrel::isNumberMaskAvailableAmong(rules, form.mask, "t0", "") != form.available)
            ok = false;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

/// The regular-expression way for single masks: one pattern per compared mask.
double regexMillisecondsPerCheck(const std::vector<StoredMask>& rules, const std::string& fresh, int rounds,
                                 std::size_t& compared)
{
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        compared = 0;
        std::string pattern = "^";
        for (char c : fresh)
            pattern += c == '*' ? std::string("[(\\w)*]*") : std::string(1, c);
        const std::regex freshPattern(pattern + "$", std::regex::ECMAScript);
        for (const auto& rule : rules) {
            if (rule.mask.find('-') != std::string::npos || rule.mask.find('*') != std::string::npos)
                continue;
            ++compared;
            if (std::regex_match(rule.mask, freshPattern))
                break;
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

/// The same rules in a private database and Redis index, checked through the data-access object.
bool databaseChecks(const std::vector<StoredMask>& rules, const std::vector<std::pair<std::string, Form>>& forms)
{
    const auto pg = vt::testing::PgServer::fromEnvironment();
    const char* redisPort = std::getenv("VT_REDIS_PORT");
    if (!pg || !redisPort) {
        std::printf("database path: not measured (VT_PG_PORT and VT_REDIS_PORT not set)\n");
        return true;
    }
    vt::testing::PgTestDatabase db(*pg, "maskbench");
    Vantrel::DBSettings settings;
    settings.database = db.name();
    settings.hostAddress = pg->host;
    settings.port = pg->port;
    settings.user = pg->user;
    settings.password = pg->password;
    settings.maxConnections = 4;
    settings.initialConnections = 1;
    rediscpp::Endpoint redis;
    redis.host = "127.0.0.1";
    redis.port = std::atoi(redisPort);
    redis.database = 12;
    if (const char* password = std::getenv("VT_REDIS_PASSWORD"))
        redis.password = password;
    Vantrel::DAO dao;
    if (dao.init(settings, redis) != Vantrel::DaoResult::Ok) {
        std::fprintf(stderr, "database path: the data-access object did not start\n");
        return false;
    }
    const std::string run = std::to_string(::getpid());
    std::string tenant;
    for (const auto& rule : rules) {
        if (rule.tenant != tenant) {
            tenant = rule.tenant;
            Vantrel::TenantInfo t;
            t.name = "b" + run + tenant;
            t.domain = t.name + ".example.test";
            t.voicemail.vm_ext_id = "8000";
            t.moh.moh_ext_id = "8001";
            if (dao.createTenant(t) != Vantrel::DaoResult::Ok)
                return false;
        }
        Vantrel::InboundRuleRecord r;
        r.name = rule.ruleName;
        r.type = 1;
        r.numberMask = rule.mask;
        if (dao.createInboundRule("b" + run + tenant, r) != Vantrel::DaoResult::Ok)
            return false;
    }
    bool ok = true;
    {
        // The read alone: what the database path adds to the decision above.
        std::vector<StoredMask> gathered;
        (void)Vantrel::gatherInboundMasks(dao, gathered);
        const int rounds = 5;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            gathered.clear();
            if (!Vantrel::gatherInboundMasks(dao, gathered) || gathered.size() != rules.size())
                ok = false;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
        std::printf("reading the %zu stored masks: %.3f ms\n", rules.size(), ms);
    }
    std::printf("database path (PostgreSQL and Redis on loopback, cache warm after the first check):\n");
    for (const auto& [name, form] : forms) {
        (void)Vantrel::isNumberMaskAvailable(dao, form.mask, "b" + run + "t0", "");
        const int rounds = 5;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            if (Vantrel::isNumberMaskAvailable(dao, form.mask, "b" + run + "t0", "") != form.available)
                ok = false;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
        std::printf("%-34s %14.3f %22.0f%s\n", name.c_str(), ms, rules.size() / (ms / 1000.0),
                    ms < 50.0 ? "" : "  (over the 50 ms target)");
    }
    (void)dao.close();
    return ok;
}

} // namespace

int main()
{
    const auto rules = storedRules();
    const Form forms[] = {
        {"single mask 9990001", "9990001", true},
        {"mask with * 2*9", "2*9", true},
        {"range 0-2147483647", "0-2147483647", true},
        {"15-digit range", "500000000000000-599999999999999", true},
    };
    bool ok = true;
    std::printf("isNumberMaskAvailable over %zu stored rules of 100 tenants\n", rules.size());
    std::printf("%-34s %14s %22s\n", "new mask", "ms per check", "rules compared per s");
    for (const auto& form : forms) {
        (void)millisecondsPerCheck(rules, form, 1, ok);
        const double ms = millisecondsPerCheck(rules, form, 20, ok);
        std::printf("%-34s %14.3f %22.0f%s\n", form.name, ms, rules.size() / (ms / 1000.0),
                    ms < 50.0 ? "" : "  (over the 50 ms target)");
    }
    std::size_t compared = 0;
    const double regexMs = regexMillisecondsPerCheck(rules, "9990001", 5, compared);
    const double ownMs = millisecondsPerCheck(rules, forms[0], 5, ok);
    std::printf("per compared rule, single mask: ours %.0f ns, peer std::regex %.0f ns over the %zu single rules\n",
                ownMs * 1e6 / static_cast<double>(rules.size()), regexMs * 1e6 / static_cast<double>(compared), compared);
    std::vector<std::pair<std::string, Form>> named;
    for (const auto& form : forms)
        named.emplace_back(form.name, form);
    ok = databaseChecks(rules, named) && ok;
    if (!ok) {
        std::fprintf(stderr, "a check gave a wrong answer\n");
        return 1;
    }
    return 0;
}
