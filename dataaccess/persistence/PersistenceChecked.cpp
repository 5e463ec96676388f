/*
 * Runs single statements whose result code alone would not tell the caller enough, and reports the
 * rest through a bool. The flag is cleared before the transaction starts, so it holds no value
 * from an earlier call if the work fails. A delete that matches nothing is still Ok, with removed
 * left false.
 */
#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

#include <pqxx/except>

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

// DbError with duplicate set means the domain is taken; DbError without it is another failure.
// Other exceptions leave the lambda and are left to transact.
R Persistence::updateTenantDomainChecked(const std::string& name, const std::string& domain, bool& duplicate)
{
    duplicate = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        try {
            s.exec(S::update_tenant_domain, name, domain);
        } catch (const pqxx::unique_violation&) {
            // Another tenant holds the domain: the one refusal the caller answers as a duplicate.
            duplicate = true;
            return R::DbError;
        }
        return R::Ok;
    });
}

R Persistence::deleteTransportChecked(const TransportKey& key, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_transport, key.protocol, key.port).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteMediaServerChecked(const std::string& name, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_mediaserver, name).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteConfServerChecked(const std::string& name, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_confserver, name).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::probe(std::chrono::milliseconds limit)
{
    // The limit must be set before the SELECT it governs, and it ends with the transaction.
    // PostgreSQL reads the bare number as milliseconds, and 0 switches the timeout off.
    return transact(Access::ReadOnly, [&](Session& s) {
        // SET LOCAL takes no parameters; the limit is our own number, never outside input.
        s.execText("SET LOCAL statement_timeout = " + std::to_string(limit.count()), {});
        const auto rows = s.execText("SELECT 1", {});
        return rows.size() == 1 ? R::Ok : R::DbError;
    });
}

} // namespace Vantrel
