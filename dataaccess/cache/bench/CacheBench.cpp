// Figures for the record store: encoding cost without a server, and a full
// write/read of the largest records against the Redis server named by
// VT_REDIS_HOST / VT_REDIS_PORT / VT_REDIS_PASSWORD (those cases are skipped
// without it).

#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/cache/RecordFields.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

namespace {

using namespace Vantrel;

std::optional<rediscpp::Endpoint> endpoint()
{
    const char* port = std::getenv("VT_REDIS_PORT");
    if (port == nullptr || *port == '\0')
        return std::nullopt;
    rediscpp::Endpoint e;
    const char* host = std::getenv("VT_REDIS_HOST");
    e.host = host != nullptr && *host != '\0' ? host : "127.0.0.1";
    e.port = std::atoi(port);
    e.database = 9;
    if (const char* password = std::getenv("VT_REDIS_PASSWORD"))
        e.password = password;
    return e;
}

/// Points `cache` at the benchmark's Redis server; false (and the case marked
/// skipped) without one.
bool openCache(benchmark::State& state, Cache& cache)
{
    const auto e = endpoint();
    if (!e) {
        state.SkipWithError("VT_REDIS_PORT not set");
        return false;
    }
    (void)cache.init(DBSettings{}, *e);
    return true;
}

void encodeProvider(benchmark::State& state)
{
    const ProviderRecord provider = test::sampleProvider("5");
    for (auto _ : state) {
        HashFields f;
        fields::provider(f, provider);
        rediscpp::Command command("HMSET");
        command.arg("key");
        f.appendPairs(command);
        benchmark::DoNotOptimize(command.size());
    }
}
BENCHMARK(encodeProvider);

void tenantHash(benchmark::State& state)
{
    const std::string name = "a-rather-long-tenant-name.example.org";
    for (auto _ : state)
        benchmark::DoNotOptimize(Cache::tenantHash(name));
}
BENCHMARK(tenantHash);

void writeAndReadExtension(benchmark::State& state)
{
    Cache cache;
    if (!openCache(state, cache))
        return;
    const ExtensionRecord extension = test::sampleExtension("1001");
    for (auto _ : state) {
        ExtensionRecord read;
        if (cache.setExtension("bench", extension) != 0 || cache.getExtension("bench", "1001", read) != 0) {
            state.SkipWithError("cache operation failed");
            break;
        }
    }
    (void)cache.purgeTenant("bench");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(writeAndReadExtension)->Threads(1)->Threads(4);

/// The gateway's cached tenant read: one HMGET of every member and their conversion.
void readTenant(benchmark::State& state)
{
    Cache cache;
    if (!openCache(state, cache))
        return;
    const TenantInfo tenant = test::sampleTenant("bench-tenant");
    if (cache.setTenant(tenant) != 0) {
        state.SkipWithError("cache write failed");
        return;
    }
    for (auto _ : state) {
        TenantInfo read;
        if (cache.getTenant(tenant.name, read) != 0) {
            state.SkipWithError("cache read failed");
            break;
        }
        benchmark::DoNotOptimize(read.domain.data());
    }
    (void)cache.purgeTenant(tenant.name);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readTenant)->Threads(1)->Threads(4);

} // namespace

BENCHMARK_MAIN();
