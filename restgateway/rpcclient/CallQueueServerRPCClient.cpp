#include "restgateway/rpcclient/CallQueueServerRPCClient.hpp"

#include "common/log/Logger.hpp"
#include "restgateway/rpcclient/StatePush.hpp"

namespace Vantrel {

StateRead CallQueueServerRPCClient::buildSyncAllInfo(StateSource& source, callqueueserver::SyncAllInfoReq& out)
{
    statepush::CommonState state;
    if (statepush::beginPush(source, out, false, state) != StateRead::Ok)
        return StateRead::ReadFailed;
    for (const auto& tenant : state.tenants) {
        std::vector<CallQueueSummary> queues;
        if (source.listCallQueues(tenant.name, queues) != StateRead::Ok)
            return StateRead::ReadFailed;
        VT_LOG_WARN << "TenantSet :" << tenant.name << "--- callqueuesummaryset size :" << queues.size();
        for (const auto& summary : queues) {
            CallQueueRecord queue;
            if (source.getCallQueue(tenant.name, summary.number, queue) != StateRead::Ok)
                return StateRead::ReadFailed;
            std::vector<std::string> members;
            if (source.getCallQueueMembers(tenant.name, summary.number, members) != StateRead::Ok)
                continue; // this queue only is left out
            std::string data;
            if (!statepush::callQueueData(queue, members, data))
                return StateRead::ReadFailed;
            auto* info = out.add_serverinfos();
            info->set_tenantid(tenant.name);
            info->set_queue_number(queue.number);
            info->set_name(queue.name);
            info->set_data(std::move(data));
        }
    }
    return StateRead::Ok;
}

bool CallQueueServerRPCClient::pushState()
{
    return pushSyncAllInfo<callqueueserver::SyncAllInfoReq>(&buildSyncAllInfo);
}

} // namespace Vantrel
