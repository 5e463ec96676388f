#pragma once

#include "rpc/proto/voicemail.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"
#include "voicemail/InstanceMgr.hpp"
#include "voicemail/ServerConfig.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace Vantrel::voicemail {

/// The voicemail server's management service `VoiceMailRPC` over TLS. Every handler
/// first checks the caller (loopback, the host's own addresses, the PBX addresses of
/// "./system.ini", read again once before a call would be refused); a refused call
/// changes nothing and answers RetCode 1043001 with
/// {"err_code":1043001,"msg":"Permission denied"}. Names that reach the mailbox store
/// (tenant, extension, file) must each be one path component, else 501 "ERROR".
/// Management requests are posted to the instance manager and answered 0 "OK" at once;
/// uploads, usage and extension removal touch the disk on the handler's thread.
/// Thread: the gRPC library's request threads; run and stop on the Server's thread.
/// Does not own the instance manager.
class RPCServer final : public VoiceMailRPC::Service {
public:
    /// Callers allowed besides loopback and the PBX: `hostAddresses` (the host's own
    /// when not given).
    RPCServer(const ServerConfig& config, InstanceMgr& manager,
              std::optional<std::vector<rpc::PeerAddress>> hostAddresses = std::nullopt);
    ~RPCServer() override;

    /// Listens on rpcHost:rpcPort with "server.crt"/"server.key" of the certificate
    /// folder; port 0 picks a free one (see port()). False when it cannot listen.
    [[nodiscard]] bool run();
    /// Shuts the server down, letting calls in progress finish.
    void stop();
    [[nodiscard]] int port() const { return mPort; }

    grpc::Status Ping(grpc::ServerContext* context, const CommonServer::PingReq* request,
                      CommonServer::PingRep* reply) override;
    grpc::Status ServerRestart(grpc::ServerContext* context, const CommonServer::ServerRestartReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status ServerStop(grpc::ServerContext* context, const CommonServer::ServerStopReq* request,
                            CommonServer::ServerRep* reply) override;
    grpc::Status ServerStart(grpc::ServerContext* context, const CommonServer::ServerStartReq* request,
                             CommonServer::ServerRep* reply) override;
    grpc::Status ServerStatusShow(grpc::ServerContext* context, const CommonServer::ServerStatusShowReq* request,
                                  CommonServer::ServerStatusShowRep* reply) override;
    grpc::Status CreateInstance(grpc::ServerContext* context, const CreateInstanceReq* request,
                                CommonServer::ServerRep* reply) override;
    grpc::Status RetrieveInstance(grpc::ServerContext* context, const RetrieveInstanceReq* request,
                                  RetrieveInstanceRep* reply) override;
    grpc::Status UpdateInstance(grpc::ServerContext* context, const UpdateInstanceReq* request,
                                CommonServer::ServerRep* reply) override;
    grpc::Status DeleteInstance(grpc::ServerContext* context, const DeleteInstanceReq* request,
                                CommonServer::ServerRep* reply) override;
    grpc::Status DeleteExtension(grpc::ServerContext* context, const DeleteExtensionReq* request,
                                 CommonServer::ServerRep* reply) override;
    grpc::Status SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status UploadFile(grpc::ServerContext* context, grpc::ServerReader<UploadFileReq>* reader,
                            CommonServer::ServerRep* reply) override;
    grpc::Status DeleteGreeting(grpc::ServerContext* context, const DeleteGreetingReq* request,
                                CommonServer::ServerRep* reply) override;

private:
    [[nodiscard]] bool allowed(grpc::ServerContext* context);

    ServerConfig mConfig;
    InstanceMgr& mManager;
    rpc::AllowedCallers mCallers;
    std::unique_ptr<grpc::Server> mServer;
    int mPort = 0;
};

} // namespace Vantrel::voicemail
