#pragma once

#include "restgateway/RestFrame.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <memory>
#include <string>
#include <utility>

namespace Vantrel {

/// Step 1 of the list routes: the token and the paging parameters, all read
/// before the token is checked; an empty "sort_by" becomes "DEFAULT".
inline bool readListParameters(const SessionPtr& session, std::string& token, Paging& paging)
{
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return false;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    return true;
}

/// Runs `continuation` through the PBX client when it is connected, else at once
/// (on the caller's thread) with status -1 and the empty reply.
template <class Req, class Rep, class Call>
void askPbx(RPCClient& rpc, std::shared_ptr<Req> request, std::shared_ptr<Rep> reply, Call call,
            RPCCallback<Rep> continuation)
{
    auto pbx = rpc.getPBXClient();
    if (!pbx || !pbx->connected()) {
        continuation(-1, reply);
        return;
    }
    // The client calls back in every case: with the reply, a failure or the deadline.
    (void)((*pbx).*call)(request, reply, std::move(continuation));
}

} // namespace Vantrel
