/*
 * Runs Redis operations on pooled connections and turns every outcome into kOk or kError. init
 * builds the pool and close drops it; in between, each operation hands a lambda to run, which
 * borrows a connection, calls the lambda and maps its bool to a code. Hash reads are split into
 * building the command and taking the reply, so that one pair of steps serves single reads and the
 * other serves pipelines. Outputs are assigned only after a reply has passed its shape checks, so
 * a refused reply leaves the caller's data as it was.
 */
#include "dataaccess/cache/Cache.hpp"

#include "common/redis/Exceptions.hpp"
#include "dataaccess/cache/CacheOps.hpp"
#include "dataaccess/records/TenantNameHash.hpp"

#include <charconv>
#include <iostream>

namespace Vantrel {
Cache::~Cache() = default;

int Cache::init(const DBSettings& settings)
{
    // Only the host comes from the settings; the other endpoint members keep their defaults.
    rediscpp::Endpoint endpoint;
    endpoint.host = settings.hostAddress;
    return init(settings, endpoint);
}

int Cache::init(const DBSettings& settings, const rediscpp::Endpoint& endpoint)
{
    mSettings = settings;
    try {
        mPool = makePool(endpoint);
    } catch (const std::exception&) {
        // On a repeated init this also lets go of the earlier pool, so a failure never leaves
        // operations running against the previous endpoint.
        mPool.reset();
    }
    // Covers a makePool override that answers null as well as one that throws. The result is still
    // kOk; the failure shows later, when run finds no pool and answers kError.
    if (!mPool)
        std::cerr << "[DAO]: Create cache pool error." << std::endl;
    return kOk;
}

int Cache::close()
{
    // An operation already inside run holds its own reference and can finish; later ones answer
    // kError until init is called again.
    mPool.reset();
    return kOk;
}

std::shared_ptr<rediscpp::SinglyPool> Cache::makePool(const rediscpp::Endpoint& endpoint)
{
    return std::make_shared<rediscpp::SinglyPool>(endpoint);
}

std::uint32_t Cache::tenantHash(std::string_view name)
{
    return tenantNameHash(name);
}

std::string Cache::tenantKeyPrefix(std::string_view tenantName)
{
    return std::to_string(tenantHash(tenantName)) + "@";
}

int Cache::run(Body body)
{
    // Hold the pool for the whole operation.
    const auto pool = mPool;
    if (!pool)
        return kError;
    try {
        auto connection = pool->get();
        const bool ok = body(*connection);
        // Reached when the body answers false too; only an exception skips it.
        pool->putBack(std::move(connection));
        return ok ? kOk : kError;
    } catch (const std::exception& e) {
        // The connection of an interrupted operation is dropped, never put back.
        std::cerr << e.what() << std::endl;
        return kError;
    }
}

int Cache::writeHash(const std::string& key, const HashFields& fields)
{
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command command("HMSET");
        command.arg(key);
        fields.appendPairs(command);
        return connection.execute(command).isOk();
    });
}

rediscpp::Command Cache::hashRead(const std::string& key, const HashFields& fields)
{
    rediscpp::Command command("HMGET");
    command.reserve(key.size() + 16 + fields.size() * 8).arg(key);
    fields.appendNames(command);
    return command;
}

bool Cache::takeHash(const rediscpp::Reply& reply, const HashFields& fields)
{
    // HMGET answers one element per requested name, nil where the field is absent. With 5 names
    // and one field missing, the size is 5 but the non-nil count is 4, so the record is a miss and
    // nothing is assigned.
    if (!reply.isArray() || reply.size() != fields.size() || reply.nonNilCount() != fields.size())
        return false;
    fields.assign(reply);
    return true;
}

int Cache::readHash(const std::string& key, const HashFields& fields)
{
    return run([&](rediscpp::Connection& connection) { return takeHash(connection.execute(hashRead(key, fields)), fields); });
}

void Cache::appendHashReads(std::vector<rediscpp::Command>& commands, const std::vector<std::string>& keys,
                            const HashFields& names)
{
    commands.reserve(commands.size() + keys.size());
    for (const auto& key : keys)
        commands.push_back(hashRead(key, names));
}

bool Cache::takeHashes(const std::vector<rediscpp::Reply>& replies, std::size_t first, std::size_t keys,
                       const HashFields& names, const std::function<void(std::size_t, const rediscpp::Reply&)>& each)
{
    // The offset lets replies to other commands come first in the same pipeline: with first 1 and
    // 3 keys, at least 4 replies are needed and rows 1 to 3 are read.
    if (replies.size() < first + keys)
        return false;
    // All rows are checked before the first callback, so a bad last row can't leave the caller
    // half filled. Nil elements pass here: an absent key is a full-length row of nils, left to the
    // callback to judge.
    for (std::size_t i = 0; i < keys; ++i) {
        const auto& row = replies[first + i];
        if (!row.isArray() || row.size() != names.size())
            return false;
    }
    for (std::size_t i = 0; i < keys; ++i)
        each(i, replies[first + i]);
    return true;
}

int Cache::readHashes(const std::vector<std::string>& keys, const HashFields& names,
                      const std::function<void(std::size_t, const rediscpp::Reply&)>& each)
{
    // Succeeds without a connection, even when there is no pool.
    if (keys.empty())
        return kOk;
    // One pipeline of an HMGET per key: a list page costs one round trip however many
    // rows it has. Redis runs the HMGETs natively; a script making the same calls cost
    // it about four times the server time (the script's own tables for every row).
    return run([&](rediscpp::Connection& connection) {
        std::vector<rediscpp::Command> commands;
        appendHashReads(commands, keys, names);
        // The callback runs while the connection is still borrowed, and a standard exception
        // thrown from it makes the whole read kError.
        return takeHashes(connection.executeAll(commands), 0, keys.size(), names, each);
    });
}

int Cache::removeKeys(const std::vector<std::string>& keys)
{
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command command("DEL");
        for (const auto& key : keys)
            command.arg(key);
        // DEL answers how many keys it removed, so 0 for keys that were already gone still counts
        // as success.
        return connection.execute(command).isInteger();
    });
}

int Cache::scanKeys(const std::string& pattern, std::uint64_t& cursor, std::vector<std::string>& keys)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply =
            connection.execute(rediscpp::Command("SCAN").arg(cursor).arg("MATCH").arg(pattern));
        if (!reply.isArray() || reply.size() != 2 || !reply.element(0).isString() || !reply.element(1).isArray())
            return false;
        const auto batch = reply.element(1);
        std::vector<std::string> found;
        found.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
            found.push_back(batch.element(i).str());
        // The cursor is an unsigned 64-bit number; anything else ends the walk.
        const std::string next = reply.element(0).str();
        std::uint64_t value = 0;
        const auto parsed = std::from_chars(next.data(), next.data() + next.size(), value);
        // Both checks are needed: a number too large for 64 bits sets the error code, while "17x"
        // parses as 17 and is caught only by the end pointer.
        if (parsed.ec != std::errc() || parsed.ptr != next.data() + next.size())
            return false;
        // Cursor and keys change together and last, so a failed step can be repeated from the same
        // cursor without adding its batch twice.
        cursor = value;
        keys.insert(keys.end(), found.begin(), found.end());
        return true;
    });
}

// Cursor 0 both starts and ends a SCAN, hence the test after the step. An empty batch with a
// non-zero cursor is not the end. SCAN may return a key more than once, and duplicates are kept;
// on failure, the batches already appended stay in the output.
int keys::collectAll(Cache& cache, const std::string& pattern, std::vector<std::string>& out)
{
    std::uint64_t cursor = 0;
    do {
        if (cache.scanKeys(pattern, cursor, out) != Cache::kOk)
            return Cache::kError;
    } while (cursor != 0);
    return Cache::kOk;
}

int Cache::deleteAtomically(const std::vector<std::string>& keys, const std::vector<rediscpp::Command>& extra)
{
    return run([&](rediscpp::Connection& connection) {
        (void)connection.execute(rediscpp::Command("MULTI"));
        // Between MULTI and EXEC Redis only queues commands, so the replies here carry no results.
        // All of them must use this one connection, since the transaction belongs to it.
        for (const auto& key : keys)
            (void)connection.execute(rediscpp::Command("DEL").arg(key));
        for (const auto& command : extra)
            (void)connection.execute(command);
        // EXEC answers nil or an error when the unit was aborted: that is a failure.
        return connection.execute(rediscpp::Command("EXEC")).isArray();
    });
}

int Cache::addMembers(const std::string& key, const std::vector<std::string>& numbers)
{
    if (numbers.empty())
        return kError; // SADD needs at least one member
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command command("SADD");
        command.arg(key);
        for (const auto& number : numbers)
            command.arg(number);
        const auto reply = connection.execute(command);
        // SADD counts only new members: adding 101 and 102 when 101 is present answers 1 and
        // succeeds, but when both are present it answers 0 and the result is kError.
        return reply.isInteger() && reply.integer() != 0;
    });
}

int Cache::getMembers(const std::string& key, std::vector<std::string>& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("SMEMBERS").arg(key));
        // Redis answers an empty array for a key that doesn't exist, so an absent set is a miss,
        // not an empty list.
        if (!reply.isArray() || reply.nonNilCount() == 0)
            return false;
        std::vector<std::string> members;
        for (std::size_t i = 0; i < reply.size(); ++i)
            if (!reply.element(i).isNil())
                members.push_back(reply.element(i).str());
        out = std::move(members);
        return true;
    });
}

} // namespace Vantrel
