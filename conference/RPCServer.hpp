#pragma once

#include "rpc/proto/conferenceserver.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::conference {

class VantrelMcu;

namespace Conf = Vantrel::conferenceserver;
namespace Common = Vantrel::CommonServer;

/// The conference server's management service `ConferenceServerRPC` over TLS. Every
/// handler checks the caller (loopback, the host's own addresses, the PBX addresses of
/// "./system.ini", which a Ping reads again before it refuses); a refused call, or one
/// that needs a serving core while ServerStop is in force, answers 1043001 with
/// {"err_code":1043001,"msg":"Permission denied"} and changes nothing. Reads are
/// answered at once; settings changes are made to the configuration and written before
/// the answer; room changes are posted to the core's task thread, a room update once
/// written. A room create or destroy waits for its task. A settings or room change whose
/// configuration file cannot be written is undone, posts nothing and is answered
/// 4294967295 with {"err_code":1050001,"msg":"Internal server error"}; a room create at
/// the room limit changes nothing and is answered 4294967295 with
/// {"err_code":1040001,"msg":"Parameter incorrect"}.
/// Thread: the gRPC library's request threads; run and stop on the core's threads.
/// Does not own the core.
class RPCServer final : public Conf::ConferenceServerRPC::Service {
public:
    RPCServer(VantrelMcu& core, std::optional<std::vector<rpc::PeerAddress>> hostAddresses);
    ~RPCServer() override;

    /// Listens on `address` with "server.crt"/"server.key" of `certificateFolder`; port
    /// 0 picks a free one (see port()). False when it cannot listen.
    [[nodiscard]] bool run(const std::string& address, const std::string& certificateFolder);
    void stop();
    [[nodiscard]] int port() const { return mPort; }

    grpc::Status Ping(grpc::ServerContext*, const Common::PingReq*, Common::PingRep*) override;
    grpc::Status SyncAllInfo(grpc::ServerContext*, const Conf::SyncAllInfoReq*, Common::ServerRep*) override;
    grpc::Status ServerRestart(grpc::ServerContext*, const Common::ServerRestartReq*, Common::ServerRep*) override;
    grpc::Status ServerStop(grpc::ServerContext*, const Common::ServerStopReq*, Common::ServerRep*) override;
    grpc::Status ServerStart(grpc::ServerContext*, const Common::ServerStartReq*, Common::ServerRep*) override;
    grpc::Status ServerStatusShow(grpc::ServerContext*, const Common::ServerStatusShowReq*,
                                  Common::ServerStatusShowRep*) override;
    grpc::Status CreateTenant(grpc::ServerContext*, const Common::CreateTenantReq*, Common::ServerRep*) override;
    grpc::Status DestroyTenant(grpc::ServerContext*, const Common::DestroyTenantReq*, Common::ServerRep*) override;
    grpc::Status ServerCreate(grpc::ServerContext*, const Conf::ServerCreateReq*, Common::ServerRep*) override;
    grpc::Status ServerRetrieve(grpc::ServerContext*, const Conf::ServerRetrieveReq*, Common::ServerRep*) override;
    grpc::Status ServerUpdate(grpc::ServerContext*, const Conf::ServerUpdateReq*, Common::ServerRep*) override;
    grpc::Status ServerDestroy(grpc::ServerContext*, const Conf::ServerDestroyReq*, Common::ServerRep*) override;
    grpc::Status ServerRoomCreate(grpc::ServerContext*, const Conf::ServerRoomCreateReq*, Common::ServerRep*) override;
    grpc::Status ServerRoomRetrieve(grpc::ServerContext*, const Conf::ServerRoomRetrieveReq*,
                                    Common::ServerRep*) override;
    grpc::Status ServerRoomUpdate(grpc::ServerContext*, const Conf::ServerRoomUpdateReq*, Common::ServerRep*) override;
    grpc::Status ServerRoomDestroy(grpc::ServerContext*, const Conf::ServerRoomDestroyReq*,
                                   Common::ServerRep*) override;
    grpc::Status ServerRoomParticipantsList(grpc::ServerContext*, const Conf::ServerRoomParticipantsListReq*,
                                            Common::ServerRep*) override;
    grpc::Status ServerRoomParticipantsUpate(grpc::ServerContext*, const Conf::ServerRoomParticipantsUpateReq*,
                                             Common::ServerRep*) override;
    grpc::Status ServerRoomMainScreenUpate(grpc::ServerContext*, const Conf::ServerRoomMainScreenUpateReq*,
                                           Common::ServerRep*) override;
    grpc::Status ServerRoomExtensionInviteStatus(grpc::ServerContext*, const Conf::ServerRoomExtensionInviteStatusReq*,
                                                 Common::ServerRep*) override;
    grpc::Status ServerRoomExtensionVolume(grpc::ServerContext*, const Conf::ServerRoomExtensionVolumeReq*,
                                           Common::ServerRep*) override;
    grpc::Status SipInfoUpdate(grpc::ServerContext*, const Common::SipInfoUpdateReq*, Common::ServerRep*) override;

private:
    /// False (and the refusal in `reply`) when the caller is refused or, with
    /// `needsServing`, the core is stopped.
    bool accept(grpc::ServerContext* context, Common::ServerRep* reply, bool needsServing = true);
    [[nodiscard]] bool callerAllowed(grpc::ServerContext* context) const;
    /// Runs `task` on the core's task thread, after the tasks posted before it, and waits
    /// for its result; none when the core or this service stops first.
    std::optional<std::int32_t> runRoomTask(std::function<std::int32_t()> task);
    void refreshCallers();

    VantrelMcu& mCore;
    rpc::AllowedCallers mCallers;
    std::unique_ptr<grpc::Server> mServer;
    int mPort = 0;
    std::atomic<bool> mStopping{false}; // set first in stop(): room tasks are no longer waited for
};

} // namespace Vantrel::conference
