/*
 * Answers the relay's control RPCs by turning each request into calls on the owning server or its
 * AllocationManager. The constructor ties every call kind to a handler, which fills the reply and
 * ends with call.finish(), on refusal too. onKeepAlive records the client's life id, and admit
 * compares the allocation calls against it, so a client with a new life id has to send a
 * keep-alive before those calls are accepted. Ping, show, start, restart and stop do not depend on
 * that id.
 */
#include "mediaserver/GrpcProcessor.hpp"

#include "mediaserver/Allocation.hpp"
#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/VantMediaServer.hpp"
#include "rpc/asyncserver/LoadSampler.hpp"

#include <map>

namespace Vantrel {
namespace {

constexpr int kPing = 202;
constexpr int kKeepAlive = 203;
constexpr int kAllocate = 204;
constexpr int kRelease = 205;
constexpr int kDeadSessions = 206;
constexpr int kSendFirstPacket = 207;
constexpr int kServerShow = 208;
constexpr int kServerStart = 209;
constexpr int kServerRestart = 210;
constexpr int kServerStop = 211;
constexpr int kRepointPeer = 212;

constexpr std::int32_t code(RelayRpcCode value) { return static_cast<std::int32_t>(value); }

} // namespace

GrpcProcessor::GrpcProcessor(VantMediaServer& owner)
    : AsyncProcessor(std::chrono::milliseconds(100)), mOwner(owner) {
    using namespace CommonServer;
    using namespace mediaserver;
    using Service = MediaServerRPC::AsyncService;
    // The kinds registered with true are those whose handlers dereference allocationManager()
    // without a null test. Those registered with false either leave the manager alone or, as
    // keep-alive does, test the pointer first.
    addKind<PingReq, PingRep>(kPing, "PingRequest", false, &Service::RequestPing,
                              [this](auto& call) { onPing(call); });
    addKind<KeepAliveRequest, KeepAliveReply>(kKeepAlive, "KeepAliveRequest", false, &Service::RequestKeepAlive,
                                              [this](auto& call) { onKeepAlive(call); });
    addKind<AllocateRequest, AllocateReply>(kAllocate, "AllocateRequest", true, &Service::RequestAllocate,
                                            [this](auto& call) { onAllocate(call); });
    addKind<ReleaseRequest, ReleaseReply>(kRelease, "ReleaseRequest", true, &Service::RequestRelease,
                                          [this](auto& call) { onRelease(call); });
    addKind<DeadSessionsRequest, DeadSessionsReply>(kDeadSessions, "DeadSessionsRequest", true,
                                                    &Service::RequestDeadSessions,
                                                    [this](auto& call) { onDeadSessions(call); });
    addKind<SendFirstPacketRequest, SendFirstPacketReply>(kSendFirstPacket, "SendFirstPacketRequest", true,
                                                          &Service::RequestSendFirstPacket,
                                                          [this](auto& call) { onSendFirstPacket(call); });
    addKind<RepointPeerRequest, RepointPeerReply>(kRepointPeer, "RepointPeerRequest", true,
                                                  &Service::RequestRepointPeer,
                                                  [this](auto& call) { onRepointPeer(call); });
    addKind<ServerShowReq, ServerShowRep>(kServerShow, "ServerShowRequest", true, &Service::RequestServerShow,
                                          [this](auto& call) { onServerShow(call); });
    // Start and restart share one handler template because their request types differ while the
    // reply type is the same; a start therefore also runs mOwner.restart().
    addKind<ServerStartReq, ServerRep>(kServerStart, "ServerStartRequest", false, &Service::RequestServerStart,
                                       [this](auto& call) { onRestart(call); });
    addKind<ServerRestartReq, ServerRep>(kServerRestart, "ServerRestartRequest", false,
                                         &Service::RequestServerRestart,
                                         [this](auto& call) { onRestart(call); });
    addKind<ServerStopReq, ServerRep>(kServerStop, "ServerStopRequest", false, &Service::RequestServerStop,
                                      [this](auto& call) { onServerStop(call); });
    mCpu.start();
}

GrpcProcessor::~GrpcProcessor() {
    // Called here rather than left to the base class: the handlers capture this and use
    // mClientLifeId and mCpu, which are already destroyed when a base destructor runs. The sampler
    // stops afterwards, since onServerShow reads it.
    shutdown();
    mCpu.stop();
}

bool GrpcProcessor::isReady() const { return mOwner.isRunning(); }

// Checks the version before the peer, and a refused ping carries nothing but its retcode. An
// accepted ping is answered Ok even when the relay is not running; the caller has to read
// isstarted to tell the difference.
void GrpcProcessor::onPing(Call<CommonServer::PingReq, CommonServer::PingRep>& call) {
    if (call.request.api_version() != kApiVersion) {
        call.reply.set_retcode(code(RelayRpcCode::WrongApiVersion));
    } else if (!mOwner.isAllowedPeer(call.context.peer())) {
        call.reply.set_retcode(code(RelayRpcCode::PeerNotAllowed));
    } else {
        call.reply.set_life_id(mOwner.lifeId());
        call.reply.set_sessionkey(mOwner.sessionKey());
        call.reply.set_isstarted(mOwner.isRunning());
        call.reply.set_retcode(code(RelayRpcCode::Ok));
    }
    call.finish();
}

// Both refusals come before any state changes, so a refused keep-alive cannot replace
// mClientLifeId or alter the limits.
void GrpcProcessor::onKeepAlive(Call<mediaserver::KeepAliveRequest, mediaserver::KeepAliveReply>& call) {
    const auto& request = call.request;
    auto& reply = call.reply;
    reply.set_life_id(mOwner.lifeId());
    reply.set_session_key(mOwner.sessionKey());
    if (request.api_version() != kApiVersion) {
        reply.set_status_code(code(RelayRpcCode::WrongApiVersion));
    } else if (!mOwner.isAllowedPeer(call.context.peer())) {
        reply.set_status_code(code(RelayRpcCode::PeerNotAllowed));
    } else {
        // Null while the relay is not running. The life id is still recorded then, but the limits
        // in the request are ignored, and the reply is Ok with is_started false.
        AllocationManager* manager = mOwner.isRunning() ? mOwner.allocationManager() : nullptr;
        if (request.life_id() != mClientLifeId) {
            VT_RLOG_INFO("KeepAlive: the PBX's life id changed from " << mClientLifeId << " to " << request.life_id());
            mClientLifeId = request.life_id();
            if (manager != nullptr) {
                manager->dropInactiveAllocations();
            }
        }
        if (manager != nullptr) {
            // Zero means no new limit and keeps the current one. Larger values are capped before
            // the cast: 3000000000 becomes 2147483647, where a plain cast would give -1294967296
            // and put every in-use count over the limit.
            if (request.max_concurrent_sessions() != 0) {
                const auto limit = static_cast<std::int32_t>(
                    std::min<std::uint32_t>(request.max_concurrent_sessions(), 0x7FFFFFFF));
                mOwner.config().maxSessions = limit;
                manager->setMaxSessions(limit);
            }
            // Unlike the session limit, the life time has no special zero: whatever the request
            // holds is applied.
            mOwner.config().sessionLifeTime = request.session_life_time();
            manager->setSessionLifeTime(request.session_life_time());
        }
        reply.set_is_started(mOwner.isRunning());
        reply.set_status_code(code(RelayRpcCode::Ok));
    }
    call.finish();
}

// Gate for the calls that work on allocations; on false the refusal is already in the reply and
// the handler only has to finish the call. For example, when a client's life id goes from 7 to 8,
// its calls with 8 get StaleLifeId until a keep-alive with 8 has been accepted, and from then on
// late calls still carrying 7 are the stale ones.
template <typename Req, typename Rep>
bool GrpcProcessor::admit(Call<Req, Rep>& call) {
    if (call.request.life_id() != mClientLifeId) {
        call.reply.set_status_code(code(RelayRpcCode::StaleLifeId));
        return false;
    }
    if (!mOwner.isAllowedPeer(call.context.peer())) {
        call.reply.set_status_code(code(RelayRpcCode::PeerNotAllowed));
        return false;
    }
    call.reply.set_life_id(mOwner.lifeId());
    call.reply.set_session_key(mOwner.sessionKey());
    return true;
}

void GrpcProcessor::onAllocate(Call<mediaserver::AllocateRequest, mediaserver::AllocateReply>& call) {
    if (admit(call)) {
        // Both relay types may be asked for at once; their batches merge into this one map, and
        // each entry's type tells them apart. The results are dropped on purpose: a batch refused
        // for too many sessions adds nothing, so the client sees Ok with fewer or no entries, not
        // an error.
        std::map<std::uint32_t, AllocationInfo> handedOut;
        AllocationManager& manager = *mOwner.allocationManager();
        if (call.request.standard_relay()) {
            (void)manager.getAllocations(handedOut, RelayType::StandardRelay);
        }
        if (call.request.page_relay()) {
            (void)manager.getAllocations(handedOut, RelayType::PageRelay);
        }
        for (const auto& [id, info] : handedOut) {
            auto* entry = call.reply.add_allocations();
            entry->set_allocation_id(id);
            entry->set_port1(info.port1);
            entry->set_port2(info.port2);
            entry->set_type(info.type);
        }
        call.reply.set_status_code(code(RelayRpcCode::Ok));
    }
    call.finish();
}

void GrpcProcessor::onRelease(Call<mediaserver::ReleaseRequest, mediaserver::ReleaseReply>& call) {
    if (admit(call)) {
        const auto& ids = call.request.allocation_ids();
        // An empty list is a valid request: it is answered Ok without calling the manager.
        if (!ids.empty()) {
            mOwner.allocationManager()->releaseAllocations(std::vector<std::uint32_t>(ids.begin(), ids.end()));
        }
        call.reply.set_status_code(code(RelayRpcCode::Ok));
    }
    call.finish();
}

// Reports the ids that the manager's sweep moved to the dead list after their traffic went silent.
// An empty list with Ok means there was nothing to report.
void GrpcProcessor::onDeadSessions(Call<mediaserver::DeadSessionsRequest, mediaserver::DeadSessionsReply>& call) {
    if (admit(call)) {
        std::vector<std::uint32_t> dead;
        mOwner.allocationManager()->getDeadSessions(dead);
        for (const auto id : dead) {
            call.reply.add_allocation_ids(id);
        }
        call.reply.set_status_code(code(RelayRpcCode::Ok));
    }
    call.finish();
}

void GrpcProcessor::onSendFirstPacket(
    Call<mediaserver::SendFirstPacketRequest, mediaserver::SendFirstPacketReply>& call) {
    if (admit(call)) {
        const auto& request = call.request;
        // Stays true when the request is incomplete, so an empty address, a port of zero or an id
        // of zero is answered Ok with nothing queued. The signed cast also skips ids above
        // 2147483647, which lie beyond AllocationManager::kMaxId. Ok for a complete request means
        // queued, not sent: the sweep thread drives the retries. A destination the manager rejects
        // is answered with the same code as a refused repoint.
        bool usable = true;
        if (!request.dest_ip().empty() && request.dest_port() > 0 &&
            static_cast<std::int32_t>(request.allocation_id()) > 0) {
            usable = mOwner.allocationManager()->sendFirstPacket(request.allocation_id(), request.first_port(),
                                                                 request.dest_ip(), request.dest_port());
        }
        call.reply.set_status_code(code(usable ? RelayRpcCode::Ok : RelayRpcCode::RepointRefused));
    }
    call.finish();
}

// Passes the request on without the checks of onSendFirstPacket: an unknown allocation makes
// repoint return false, which becomes RepointRefused.
void GrpcProcessor::onRepointPeer(Call<mediaserver::RepointPeerRequest, mediaserver::RepointPeerReply>& call) {
    if (admit(call)) {
        const auto& request = call.request;
        // Applied at once: a party that keeps sending must not win the channel meanwhile.
        const bool done = mOwner.allocationManager()->repoint(request.allocation_id(), request.first_port(),
                                                              request.dest_ip(), request.dest_port());
        call.reply.set_status_code(code(done ? RelayRpcCode::Ok : RelayRpcCode::RepointRefused));
    }
    call.finish();
}

void GrpcProcessor::onServerShow(Call<mediaserver::ServerShowReq, mediaserver::ServerShowRep>& call) {
    if (!mOwner.isAllowedPeer(call.context.peer())) {
        call.reply.set_retcode(static_cast<std::uint32_t>(code(RelayRpcCode::PeerNotAllowed)));
    } else {
        call.reply.set_sessionkey(mOwner.sessionKey());
        std::int32_t maxSessions = 0;
        // Has to start at zero, because getSessionUsage adds to this value while it overwrites
        // maxSessions.
        std::int32_t active = 0;
        mOwner.allocationManager()->getSessionUsage(maxSessions, active);
        call.reply.set_max_concurrent_sessions(static_cast<std::uint32_t>(maxSessions));
        call.reply.set_active_call_sessions(static_cast<std::uint32_t>(active));
        // No figure yet (the sampler has not had two readings) answers 0, never a wrapped -1.
        call.reply.set_cpu_usage(mCpu.lastPercent().value_or(0));
        call.reply.set_memory_usage(VantPBX::memoryLoadPercent());
        call.reply.set_retcode(0);
    }
    call.finish();
}

// The reply is finished after restart() has returned, so the caller waits for the whole restart,
// and the session key is read afterwards to report the one then in force. The call and this
// processor are used after that point, so restart() must not destroy them.
template <typename Req>
void GrpcProcessor::onRestart(Call<Req, CommonServer::ServerRep>& call) {
    if (!mOwner.isAllowedPeer(call.context.peer())) {
        call.reply.set_retcode(static_cast<std::uint32_t>(code(RelayRpcCode::PeerNotAllowed)));
    } else {
        mOwner.restart();
        call.reply.set_sessionkey(mOwner.sessionKey());
        call.reply.set_retcode(0);
    }
    call.finish();
}

void GrpcProcessor::onServerStop(Call<CommonServer::ServerStopReq, CommonServer::ServerRep>& call) {
    if (!mOwner.isAllowedPeer(call.context.peer())) {
        call.reply.set_retcode(static_cast<std::uint32_t>(code(RelayRpcCode::PeerNotAllowed)));
    } else {
        // As with a restart, this processor must outlive the stop, since the reply is filled in
        // and finished afterwards.
        mOwner.stop(false);
        call.reply.set_sessionkey(mOwner.sessionKey());
        call.reply.set_retcode(0);
    }
    call.finish();
}

} // namespace Vantrel
