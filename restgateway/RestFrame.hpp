#pragma once

#include "dataaccess/dao/DaoResult.hpp"
#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
struct PrivateUsage;
struct TenantInfo;

/// The common steps of every REST handler: reading the body and the token,
/// checking the token and the caller's kind, and the paging parameters of list
/// routes. Each step either succeeds or has already answered the exchange with
/// the refusal, after which the handler returns at once.
/// Thread: any handler thread.

/// POST: the body must be a JSON object carrying a text "access_token".
[[nodiscard]] bool beginPost(const SessionPtr& session, rapidjson::Document& body, std::string& token);
/// GET: the query must carry "access_token".
[[nodiscard]] bool beginGet(const SessionPtr& session, std::string& token);

/// Which tokens a route admits.
enum class TokenAdmits { AccountOnly, AccountOrExtension };

/// Who is calling, as the token tells.
struct Caller {
    enum class Kind { Administrator, Tenant, Extension };
    Kind kind = Kind::Tenant;
    /// "admin", the tenant's name, or the extension's sign-in name ("number@domain").
    std::string name;
    /// The role remembered for an account token: "administrator" or "tenant".
    std::string role;
};

/// Refuses 1043002 "Invalid token" unless the token is current and admitted.
[[nodiscard]] bool checkToken(const SessionPtr& session, AccessToken& store, const std::string& token,
                              TokenAdmits admits, Caller& caller);
[[nodiscard]] bool checkToken(const SessionPtr& session, const std::string& token, TokenAdmits admits,
                              Caller& caller);

/// checkToken for the routes of the system's own objects (servers, settings, backups):
/// an account token acting for "admin"; any other caller is refused 1043001.
[[nodiscard]] bool checkAdministratorToken(const SessionPtr& session, AccessToken& store, const std::string& token,
                                           Caller& caller);

/// Frame step 6: the caller's tenant. An account token acts for the account
/// it names ("admin" is the system tenant); an extension token for the tenant
/// whose SIP domain is the host of its sign-in name, and `number` is then the
/// extension's number (the user part). Refuses 1043001 when the sign-in name is
/// no SIP URI or its domain names no tenant. `tenant` is filled when given.
struct CallerTenant {
    std::string name;
    std::string number; ///< extension callers only
    bool extension = false;
};
[[nodiscard]] bool resolveCallerTenant(const SessionPtr& session, DAO& dao, const Caller& caller,
                                       CallerTenant& out, TenantInfo* tenant = nullptr);

/// The first step of a create route, taken under the route's write lock so that no other
/// create of the tenant passes the limit check in between: the tenant's record and its
/// counts of stored objects. Refuses 2050001 when either cannot be read.
[[nodiscard]] bool readTenantUsage(const SessionPtr& session, DAO& dao, const std::string& tenantName,
                                   TenantInfo& tenant, PrivateUsage& usage);

/// The answer of a route whose work was one write: the plain success answer when `stored`
/// is Ok, 2050001 otherwise.
void answerStored(const SessionPtr& session, DaoResult stored);

/// Paging of list routes.
struct Paging {
    std::uint32_t pagination = 0;
    std::uint32_t pagesize = 100;
    std::string sortBy = "DEFAULT";
};

/// "pagination" (required), "pagesize" (optional, 0 or above 100 becomes 100)
/// and, when `withSort`, "sort_by" (optional text).
[[nodiscard]] bool readPaging(const SessionPtr& session, Paging& paging, bool withSort);
/// The smallest number of pages of `pagesize` items that holds `items`.
[[nodiscard]] std::uint32_t pageCount(std::uint64_t items, std::uint32_t pagesize);

} // namespace Vantrel
