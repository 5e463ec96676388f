#include "restgateway/rpcclient/VirtualReceptionistServerRPCClient.hpp"

#include "common/log/Logger.hpp"
#include "restgateway/rpcclient/StatePush.hpp"

namespace Vantrel {

StateRead VirtualReceptionistServerRPCClient::buildSyncAllInfo(StateSource& source,
                                                               virtualreceptionistserver::SyncAllInfoReq& out)
{
    statepush::CommonState state;
    if (statepush::beginPush(source, out, false, state) != StateRead::Ok)
        return StateRead::ReadFailed;
    for (const auto& tenant : state.tenants) {
        std::vector<IvrSummary> receptionists;
        if (source.listIvrs(tenant.name, receptionists) != StateRead::Ok)
            return StateRead::ReadFailed;
        VT_LOG_WARN << "TenantSet :" << tenant.name << "--- virtualreceptionistsummaryset size :"
                    << receptionists.size();
        for (const auto& summary : receptionists) {
            IvrRecord receptionist;
            if (source.getIvr(tenant.name, summary.number, receptionist) != StateRead::Ok)
                return StateRead::ReadFailed;
            std::string data;
            if (!statepush::receptionistData(receptionist, data))
                return StateRead::ReadFailed;
            auto* info = out.add_serverinfos();
            info->set_tenantid(tenant.name);
            info->set_name(receptionist.name);
            info->set_virtual_receptionist_number(receptionist.number);
            info->set_data(std::move(data));
        }
    }
    return StateRead::Ok;
}

bool VirtualReceptionistServerRPCClient::pushState()
{
    return pushSyncAllInfo<virtualreceptionistserver::SyncAllInfoReq>(&buildSyncAllInfo);
}

} // namespace Vantrel
