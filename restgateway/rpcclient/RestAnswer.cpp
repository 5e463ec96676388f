#include "restgateway/rpcclient/RestAnswer.hpp"

#include "rpc/support/ReplyCodes.hpp"

namespace Vantrel {

RestAnswer answerFromServerRep(int statusCode, const CommonServer::ServerRep* reply)
{
    if (statusCode != 0 || reply == nullptr)
        return {500, std::string(rpc::replycode::kTransportFailureText)};
    if (reply->retcode() != rpc::replycode::kOk)
        return {400, reply->description()};
    return {200, reply->description()};
}

} // namespace Vantrel
