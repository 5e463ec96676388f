#pragma once

#include "platform/CpuSampler.hpp"
#include "rpc/asyncserver/GrpcServer.hpp"
#include "rpc/proto/mediaserver.grpc.pb.h"

#include <cstdint>

namespace Vantrel {

class VantMediaServer;

/// Result codes of the relay's replies.
enum class RelayRpcCode : std::int32_t {
    Ok = 0,
    StaleLifeId = 403,
    // RepointPeer: no such allocation in use; RepointPeer and SendFirstPacket: an unreadable
    // or unusable destination (unspecified, multicast, one of the relay's own ports).
    RepointRefused = 404,
    PeerNotAllowed = 1043004,
    WrongApiVersion = 1043005,
};

/// The relay's RPC processor: serves MediaServerRPC on the asynchronous frame. Ping,
/// KeepAlive and the three service-control calls are always handled; Allocate,
/// Release, DeadSessions, SendFirstPacket, RepointPeer and ServerShow only while the
/// relay runs.
/// ServerShow answers the host's processor load from a background sampler, so
/// that no call waits for a measuring window on the dispatcher thread.
/// Thread: handlers on the dispatcher thread; `mClientLifeId` is touched only there.
/// Owns the sampler's ticker thread for as long as the processor lives.
class GrpcProcessor final : public VantPBX::AsyncProcessor<mediaserver::MediaServerRPC::AsyncService> {
public:
    static constexpr std::int32_t kApiVersion = 80;

    explicit GrpcProcessor(VantMediaServer& owner);
    ~GrpcProcessor() override;

protected:
    [[nodiscard]] bool isReady() const override;

private:
    template <typename Req, typename Rep>
    using Call = VantPBX::ServerCallData<Req, Rep>;

    void onPing(Call<CommonServer::PingReq, CommonServer::PingRep>& call);
    void onKeepAlive(Call<mediaserver::KeepAliveRequest, mediaserver::KeepAliveReply>& call);
    void onAllocate(Call<mediaserver::AllocateRequest, mediaserver::AllocateReply>& call);
    void onRelease(Call<mediaserver::ReleaseRequest, mediaserver::ReleaseReply>& call);
    void onDeadSessions(Call<mediaserver::DeadSessionsRequest, mediaserver::DeadSessionsReply>& call);
    void onSendFirstPacket(Call<mediaserver::SendFirstPacketRequest, mediaserver::SendFirstPacketReply>& call);
    void onRepointPeer(Call<mediaserver::RepointPeerRequest, mediaserver::RepointPeerReply>& call);
    void onServerShow(Call<mediaserver::ServerShowReq, mediaserver::ServerShowRep>& call);
    /// ServerStart and ServerRestart: a running relay restarts, a stopped one starts.
    template <typename Req>
    void onRestart(Call<Req, CommonServer::ServerRep>& call);
    void onServerStop(Call<CommonServer::ServerStopReq, CommonServer::ServerRep>& call);

    /// The life id and caller tests of the four allocation calls; true when allowed.
    template <typename Req, typename Rep>
    bool admit(Call<Req, Rep>& call);

    VantMediaServer& mOwner;
    std::int32_t mClientLifeId = 0;
    Vantrel::platform::CpuSampler mCpu;
};

} // namespace Vantrel
