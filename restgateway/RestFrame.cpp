#include "restgateway/RestFrame.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/RestReply.hpp"
#include "sip/message/Uri.hpp"
#include "restgateway/netlib/Session.hpp"

#include <strings.h>

#include <string_view>

namespace Vantrel {
namespace {

/// "admin" in any letter case.
bool isAdministratorName(std::string_view name)
{
    return name.size() == 5 && strncasecmp(name.data(), "admin", 5) == 0;
}

} // namespace

bool beginPost(const SessionPtr& session, rapidjson::Document& body, std::string& token)
{
    const auto request = session->request();
    if (!request || !parseJsonBody(session, request->body(), body))
        return false;
    return readJsonString(session, body, "access_token", token);
}

bool beginGet(const SessionPtr& session, std::string& token)
{
    return readQueryText(session, "access_token", token, false);
}

bool checkToken(const SessionPtr& session, AccessToken& store, const std::string& token, TokenAdmits admits,
                Caller& caller)
{
    // One look-up per half: the owner and the role come from the same moment.
    if (store.findAccountToken(token, caller.name, caller.role) && !caller.name.empty()) {
        caller.kind = isAdministratorName(caller.name) ? Caller::Kind::Administrator : Caller::Kind::Tenant;
        return true;
    }
    if (admits == TokenAdmits::AccountOrExtension && store.findExtensionToken(token, caller.name) &&
        !caller.name.empty()) {
        caller.role = "extension";
        caller.kind = Caller::Kind::Extension;
        return true;
    }
    refuse(session, RestError::InvalidToken);
    return false;
}

bool checkToken(const SessionPtr& session, const std::string& token, TokenAdmits admits, Caller& caller)
{
    return checkToken(session, AccessToken::instance(), token, admits, caller);
}

bool checkAdministratorToken(const SessionPtr& session, AccessToken& store, const std::string& token, Caller& caller)
{
    if (!checkToken(session, store, token, TokenAdmits::AccountOnly, caller))
        return false;
    if (strcasecmp(caller.name.c_str(), "admin") != 0) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
    return true;
}

void answerStored(const SessionPtr& session, DaoResult stored)
{
    if (stored != DaoResult::Ok)
        refuse(session, RestError::DatabaseError);
    else
        answerPlain(session);
}

bool readTenantUsage(const SessionPtr& session, DAO& dao, const std::string& tenantName, TenantInfo& tenant,
                     PrivateUsage& usage)
{
    if (dao.getTenant(tenantName, tenant) != DaoResult::Ok || dao.getPrivateUsage(tenantName, usage) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return false;
    }
    return true;
}

bool resolveCallerTenant(const SessionPtr& session, DAO& dao, const Caller& caller, CallerTenant& out,
                         TenantInfo* tenant)
{
    out = CallerTenant{};
    if (caller.kind != Caller::Kind::Extension) {
        out.name = caller.name;
        if (tenant && dao.getTenant(caller.name, *tenant) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return false;
        }
        return true;
    }
    sip::Uri uri;
    TenantInfo found;
    if (!checkSipUri(caller.name, uri) || uri.host.empty() || uri.user.empty() ||
        dao.getTenantByDomain(uri.host, found) != DaoResult::Ok || found.name.empty()) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
    out.name = found.name;
    out.number = uri.user;
    out.extension = true;
    if (tenant)
        *tenant = std::move(found);
    return true;
}

bool readPaging(const SessionPtr& session, Paging& paging, bool withSort)
{
    if (!readQueryUint(session, "pagination", paging.pagination, false))
        return false;
    if (!readQueryUint(session, "pagesize", paging.pagesize, true))
        return false;
    if (paging.pagesize == 0 || paging.pagesize > 100)
        paging.pagesize = 100;
    return !withSort || readQueryText(session, "sort_by", paging.sortBy, true);
}

std::uint32_t pageCount(std::uint64_t items, std::uint32_t pagesize)
{
    if (pagesize == 0)
        return 0;
    return static_cast<std::uint32_t>((items + pagesize - 1) / pagesize);
}

} // namespace Vantrel
