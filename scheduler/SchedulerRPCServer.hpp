#pragma once

#include "rpc/proto/scheduler.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"
#include "rpc/support/RpcCode.hpp"
#include "scheduler/Scheduler.hpp"

#include <memory>

namespace Vantrel::scheduler {

/// The management service `SchedulerRPC` over TLS. Every method first checks the caller
/// (loopback and the host's own addresses); a refused Ping answers RetCode -1, every
/// other refused call 1043001 with {"err_code":1043001,"msg":"Permission denied"}.
/// Requests are checked by the Scheduler and refused in the reply itself: 1040001
/// "Parameter incorrect", 1044001 "Already exists". Accepted calls answer 0 "OK".
/// Thread: the gRPC library's request threads; start and shutdown on the program's
/// thread. Does not own the Scheduler.
/// Codes: rpc::RpcCode from start.
class SchedulerRPCServer final : public SchedulerRPC::Service {
public:
    /// Callers allowed: loopback and `hostAddresses` (the host's own, by default).
    explicit SchedulerRPCServer(Scheduler& scheduler,
                                std::vector<rpc::PeerAddress> hostAddresses = rpc::AllowedCallers::hostAddresses());
    ~SchedulerRPCServer() override;

    /// Listens on host:port with "server.crt"/"server.key" of `certificateFolder`;
    /// port 0 picks a free port (see port()).
    rpc::RpcCode start(const std::string& host, int port, const std::filesystem::path& certificateFolder);
    void shutdown();
    [[nodiscard]] int port() const { return mPort; }

    grpc::Status Ping(grpc::ServerContext* context, const CommonServer::PingReq* request,
                      CommonServer::PingRep* reply) override;
    grpc::Status Status(grpc::ServerContext* context, const StatusReq* request, StatusRep* reply) override;
    grpc::Status Backup(grpc::ServerContext* context, const BackupReq* request, CommonServer::ServerRep* reply) override;
    grpc::Status ListBackupFiles(grpc::ServerContext* context, const ListBackupFilesReq* request,
                                 ListBackupFilesRep* reply) override;
    grpc::Status DeleteBackupFile(grpc::ServerContext* context, const DeleteBackupFileReq* request,
                                  CommonServer::ServerRep* reply) override;
    grpc::Status RetrieveBackupPlan(grpc::ServerContext* context, const RetrieveBackupPlanReq* request,
                                    RetrieveBackupPlanRep* reply) override;
    grpc::Status UpdateBackupPlan(grpc::ServerContext* context, const UpdateBackupPlanReq* request,
                                  CommonServer::ServerRep* reply) override;
    grpc::Status Restore(grpc::ServerContext* context, const RestoreReq* request,
                         CommonServer::ServerRep* reply) override;

    /// The FileSize text: MiB in fixed notation with eight decimals of the 32-bit value.
    [[nodiscard]] static std::string fileSizeText(float mebibytes);

private:
    [[nodiscard]] bool allowed(grpc::ServerContext* context) const;

    Scheduler& mScheduler;
    rpc::AllowedCallers mCallers;
    std::unique_ptr<grpc::Server> mServer;
    int mPort = 0;
};

} // namespace Vantrel::scheduler
