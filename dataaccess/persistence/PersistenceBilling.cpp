#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

R Persistence::deleteTariff(const std::string& tenant, const std::string& prefix, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_tariff, tenant, prefix).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteBlacklist(const std::string& tenant, const std::string& number, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_blacklist, tenant, number).affected_rows() > 0;
        return R::Ok;
    });
}

R Persistence::deleteCallReport(const std::string& tenant, const std::string& id, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.exec(S::delete_callreport, tenant, id).affected_rows() > 0;
        return R::Ok;
    });
}

} // namespace Vantrel
