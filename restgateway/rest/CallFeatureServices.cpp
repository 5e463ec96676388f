/*
 * Completes a set of service pointers on a copy: each null member gets its process-wide object,
 * and the original set stays unchanged.
 */
#include "restgateway/rest/CallFeatureServices.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

namespace Vantrel {

CallFeatureServices CallFeatureServices::resolved() const
{
    CallFeatureServices out = *this;
    if (!out.dao)
        out.dao = &DAO::instance();
    if (!out.tokens)
        out.tokens = &AccessToken::instance();
    if (!out.rpc)
        out.rpc = &RPCClient::instance();
    return out;
}

} // namespace Vantrel
