// Whole list pages of a tenant, served in one round trip and never after a write that
// changed them.
#include "dataaccess/cache/CacheOps.hpp"

#include <string_view>

namespace Vantrel {
namespace {

/// A page's value is its stamp, this separator, then its body (the stamp is hex).
constexpr char kStampEnd = '\n';
/// A tenant that stops reading its pages leaves them to expire.
constexpr const char* kPagesLifetimeSeconds = "3600";

const char* kindName(Cache::ListPages kind)
{
    switch (kind) {
    case Cache::ListPages::CallLogs:
        return "cdr";
    case Cache::ListPages::Extensions:
        return "ext";
    }
    return "?";
}

std::string pagesKey(const std::string& tenant, Cache::ListPages kind)
{
    return Cache::tenantKeyPrefix(tenant) + "pages@" + kindName(kind);
}

std::string stampKey(const std::string& tenant, Cache::ListPages kind)
{
    return Cache::tenantKeyPrefix(tenant) + "pagestamp@" + kindName(kind);
}

} // namespace

int Cache::getListPage(const std::string& tenant, ListPages kind, const std::string& page, std::string& body,
                       std::string& stamp)
{
    const std::string pages = pagesKey(tenant, kind);
    const std::string stampName = stampKey(tenant, kind);
    bool hit = false;
    const int rc = run([&](rediscpp::Connection& connection) {
        const auto replies = connection.executeAll(
            {rediscpp::Command("HGET").arg(pages).arg(page), rediscpp::Command("GET").arg(stampName)});
        if (replies[1].isNil()) {
            // None since the cache was made or flushed: one now, before the rows are read.
            const auto made = connection.executeAll(
                {rediscpp::Command("SET").arg(stampName).arg(keys::freshToken()).arg("NX"),
                 rediscpp::Command("GET").arg(stampName)});
            if (!made[1].isString())
                return false;
            stamp = made[1].str();
            return true;
        }
        if (!replies[1].isString())
            return false;
        stamp = replies[1].str();
        if (!replies[0].isString())
            return true;
        const std::string_view value = replies[0].view();
        if (value.size() <= stamp.size() || value.substr(0, stamp.size()) != stamp || value[stamp.size()] != kStampEnd)
            return true;
        body.assign(value.substr(stamp.size() + 1));
        hit = true;
        return true;
    });
    return rc == kOk && hit ? kOk : kError;
}

int Cache::setListPage(const std::string& tenant, ListPages kind, const std::string& page, const std::string& stamp,
                       const std::string& body)
{
    if (stamp.empty())
        return kError;
    const std::string pages = pagesKey(tenant, kind);
    std::string value;
    value.reserve(stamp.size() + 1 + body.size());
    value.append(stamp).push_back(kStampEnd);
    value.append(body);
    return run([&](rediscpp::Connection& connection) {
        const auto replies = connection.executeAll({rediscpp::Command("HSET").arg(pages).arg(page).arg(value),
                                                    rediscpp::Command("EXPIRE").arg(pages).arg(kPagesLifetimeSeconds)});
        return replies[0].isInteger() && replies[1].isInteger();
    });
}

int Cache::dropListPages(const std::string& tenant, ListPages kind)
{
    const std::string pages = pagesKey(tenant, kind);
    const std::string stampName = stampKey(tenant, kind);
    // The new stamp alone already turns every stored page away; the hash goes so that
    // its memory does too.
    return run([&](rediscpp::Connection& connection) {
        const auto replies = connection.executeAll(
            {rediscpp::Command("SET").arg(stampName).arg(keys::freshToken()), rediscpp::Command("DEL").arg(pages)});
        return replies[0].isOk() && replies[1].isInteger();
    });
}

} // namespace Vantrel
