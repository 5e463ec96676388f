#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using R = PersistenceResult;

namespace {
// The kind is part of the match, so a route never removes a number of another kind.
constexpr const char* kDeleteNumberOfKind =
    "DELETE FROM dn_ext WHERE tenant_id = $1::character varying AND ext_id = $2::character varying "
    "AND ext_type = $3::integer;";
} // namespace

R Persistence::deleteNumberOfKind(const std::string& tenant, const std::string& number, int kind, bool& removed)
{
    removed = false;
    return transact(Access::ReadWrite, [&](Session& s) {
        removed = s.execText(kDeleteNumberOfKind, {tenant, number, std::to_string(kind)}).affected_rows() > 0;
        return R::Ok;
    });
}

} // namespace Vantrel
