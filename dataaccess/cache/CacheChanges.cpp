// The change count: how a read that fills the cache from the database learns that a
// change was committed while it read, so that it does not leave the old record behind.
#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

/// Each tenant counts its own changes, so that one tenant's changes never cost another
/// tenant's reads their cache fill; records of no tenant name scopes of their own (the
/// empty one is shared).
std::string changeCountKey(const std::string& scope)
{
    return scope.empty() ? std::string("changes@") : keys::tenantKey(scope, "changes@", "");
}

} // namespace

int Cache::countChange(const std::string& scope)
{
    return run([&](rediscpp::Connection& connection) {
        return connection.execute(rediscpp::Command("INCR").arg(changeCountKey(scope))).isInteger();
    });
}

int Cache::getChangeCount(const std::string& scope, std::string& out)
{
    return readCount(changeCountKey(scope), out);
}

int Cache::readCount(const std::string& key, std::string& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("GET").arg(key));
        if (reply.isNil()) {
            // Nothing counted since the cache was made or flushed.
            out.clear();
            return true;
        }
        if (!reply.isString())
            return false;
        out = reply.str();
        return true;
    });
}

} // namespace Vantrel
