#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/scheduler.grpc.pb.h"

namespace Vantrel {

/// Client of the backup scheduler: backups, backup files, the backup plan,
/// restores and the scheduler's status. The scheduler has none of the common
/// service-control calls (they answer 0 and send nothing) and gets no push.
/// Thread: as CommonRPCClient.
class SchedulerRPCClient final : public ServiceClient<scheduler::SchedulerRPC> {
public:
    SchedulerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~SchedulerRPCClient() override { Shutdown(); }

    VT_RPC_ASYNC(Status)
    VT_RPC_SEND(Backup)
    VT_RPC_ASYNC(ListBackupFiles)
    VT_RPC_SEND(DeleteBackupFile)
    VT_RPC_ASYNC(RetrieveBackupPlan)
    VT_RPC_SEND(UpdateBackupPlan)
    VT_RPC_ASYNC(Restore)
};

} // namespace Vantrel
