/*
 * Keeps one media relay usable for calls: allocations are handed out of a local stock, and
 * asynchronous gRPC calls refill that stock and return what calls give up. The path starts with
 * keepAlive, whose answer in onKeepAlive sets mOnline; while that is false, allocate refuses and
 * the refill, release and dead-session RPCs are held back. Requests are built and sent after
 * mMutex is let go, and the reply callbacks take it again to update the same state. When the relay
 * changes its life id or reports dead allocations, the stock names the calls concerned and
 * onEndSessions gets their numbers.
 */
#include "pbx/media/MServer.hpp"

#include "common/log/Logger.hpp"

namespace VantPBX {

namespace ms = Vantrel::mediaserver;

namespace {
// Told to the relay in KeepAlive; the other requests carry no version.
constexpr int kRelayApiVersion = 80;
}

// Sends nothing: the relay starts offline with life id 0 and stays so until a KeepAlive is
// answered. A std::shared_ptr has to own the object before an RPC goes out, because the callbacks
// take shared_from_this().
MServer::MServer(std::string name, ServerAddress publicV4, ServerAddress publicV6, std::unique_ptr<Stub> stub,
                 const Context& context)
    : mName(std::move(name)), mStub(std::move(stub)), mContext(context), mPublicV4(std::move(publicV4)),
      mPublicV6(std::move(publicV6))
{
}

// Both change under the lock that allocate reads them with, so an allocation on another thread
// gets the old address or the new one, not a string half moved.
void MServer::setPublicAddresses(ServerAddress publicV4, ServerAddress publicV6)
{
    std::lock_guard lock(mMutex);
    mPublicV4 = std::move(publicV4);
    mPublicV6 = std::move(publicV6);
}

// A snapshot that may be out of date once the lock is gone, which is why allocate tests mOnline
// again under its own lock.
bool MServer::online() const
{
    std::lock_guard lock(mMutex);
    return mOnline;
}

// 0 until a good KeepAlive reply brings an id. It is kept while the relay is offline, so that
// onKeepAlive can tell a lost connection from a restart.
std::int32_t MServer::relayLifeId() const
{
    std::lock_guard lock(mMutex);
    return mRelayLifeId;
}

// MediaServerManager::allocate takes this as the load when it picks among online relays.
std::size_t MServer::inUseCount() const
{
    std::lock_guard lock(mMutex);
    return mStock.inUseCount();
}

std::size_t MServer::stockSize(int kind) const
{
    std::lock_guard lock(mMutex);
    return mStock.stockSize(kind);
}

// Grows by the size of a batch when the relay accepts a Release, so ids still pending or on their
// way are not counted yet.
std::uint64_t MServer::releasedByRelay() const
{
    std::lock_guard lock(mMutex);
    return mReleasedByRelay;
}

// Lets the manager keep the second leg of a call on this relay. It doesn't look at mOnline, so an
// offline relay still answers for its calls.
bool MServer::hasAllocation(std::int64_t callNumber, std::string_view key) const
{
    std::lock_guard lock(mMutex);
    return mStock.hasAllocation(callNumber, key);
}

// Served from the stock without an RPC, so the caller doesn't wait for the relay;
// requestAllocations refills the stock in the background.
AllocateResult MServer::allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind,
                                 AllocateReply& out)
{
    std::lock_guard lock(mMutex);
    if (!mOnline) {
        return AllocateResult::NoServer;
    }
    const auto result = mStock.take(callNumber, key, kind, out);
    // The stock is filled with ids, ports and types but no address, so the address is added here,
    // from the family asked for.
    out.address = ipv4 ? mPublicV4.ip : mPublicV6.ip;
    return result;
}

// The stock books the release at once, while the relay hears of it in a batch: from here when
// enough have gathered, otherwise through flushReleases.
bool MServer::release(std::int64_t callNumber, std::uint32_t allocationId)
{
    // Declared outside the lock's scope, because sendRelease has to run after mMutex is let go.
    std::vector<std::uint32_t> batch;
    {
        std::lock_guard lock(mMutex);
        const auto outcome = mStock.release(callNumber, allocationId, mContext.nowMs());
        // False makes the manager ask the next relay.
        if (outcome == RelayStock::ReleaseOutcome::NotHere) {
            return false;
        }
        // While the relay is offline no batch is taken, so the releases stay pending in the stock.
        if (mOnline && mStock.pendingReleases() >= RelayStock::kReleaseBatch) {
            batch = mStock.takeReleaseBatch(mContext.nowMs());
        }
    }
    if (!batch.empty()) {
        sendRelease(std::move(batch));
    }
    return true;
}

// The result says whether this relay holds the allocation, not whether the packet went out: the
// outcome of the RPC is merely logged.
bool MServer::sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                              const std::string& destIp, std::uint16_t destPort)
{
    {
        std::lock_guard lock(mMutex);
        if (mStock.findInUse(callNumber, allocationId) == nullptr) {
            return false;
        }
        // Still true: the allocation is here, and false would send the manager on to the other
        // relays for nothing.
        if (!mOnline) {
            return true;
        }
    }
    auto request = std::make_shared<ms::SendFirstPacketRequest>();
    request->set_allocation_id(allocationId);
    request->set_life_id(mContext.pbxLifeId());
    request->set_dest_ip(destIp);
    request->set_dest_port(destPort);
    request->set_first_port(firstPort);
    (void)mContext.frame->callAsync(*mStub, &Stub::PrepareAsyncSendFirstPacket, "SendFirstPacketRequest", request,
                                    [self = shared_from_this()](const grpc::Status& status,
                                                                ms::SendFirstPacketReply& reply) {
                                        if (!status.ok()) {
                                            VT_LOG_DEBUG << "onSendFirstPacketCall failure, RPC failures.";
                                        } else if (reply.status_code() != 0) {
                                            VT_LOG_DEBUG << "onSendFirstPacketCall failure, status code = "
                                                         << reply.status_code();
                                        }
                                    });
    return true;
}

// The result means the same as in sendFirstPacket, true for an offline relay included; failures
// are logged as warnings here.
bool MServer::repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                          const std::string& destIp, std::uint16_t destPort)
{
    {
        std::lock_guard lock(mMutex);
        if (mStock.findInUse(callNumber, allocationId) == nullptr) {
            return false;
        }
        if (!mOnline) {
            return true;
        }
    }
    auto request = std::make_shared<ms::RepointPeerRequest>();
    request->set_allocation_id(allocationId);
    request->set_life_id(mContext.pbxLifeId());
    request->set_dest_ip(destIp);
    request->set_dest_port(destPort);
    request->set_first_port(firstPort);
    (void)mContext.frame->callAsync(*mStub, &Stub::PrepareAsyncRepointPeer, "RepointPeerRequest", request,
                                    [self = shared_from_this()](const grpc::Status& status,
                                                                ms::RepointPeerReply& reply) {
                                        if (!status.ok()) {
                                            VT_LOG_WARN << "onRepointPeerCall failure, RPC failures.";
                                        } else if (reply.status_code() != 0) {
                                            VT_LOG_WARN << "onRepointPeerCall failure, status code = "
                                                        << reply.status_code();
                                        }
                                    });
    return true;
}

// Both bounds belong to the range: 30 gives 30 and 1200 gives 1200, while 0, 29 and 1201 give 300.
// A value outside is replaced by the default, not moved to the nearer bound.
std::int32_t MServer::sessionLifeTimeOf(std::uint32_t deadSessionTimeout) noexcept
{
    return deadSessionTimeout >= 30 && deadSessionTimeout <= 1200 ? static_cast<std::int32_t>(deadSessionTimeout)
                                                                   : kDefaultSessionLifeTime;
}

// The limit is atomic and needs no mMutex, so it can be stored while keepAlive or
// requestAllocations builds a request; the next request carries it.
void MServer::setMaxSessions(std::uint32_t limit) noexcept
{
    if (limit != 0)
        mMaxSessions.store(limit);
}

// Meant to be called at each pass of the loop; the clock decides whether something is sent. One
// flag and one timestamp cover two waits: up to 10000 ms for an answer, and 4000 ms between sends,
// counted from the last send and not from its answer.
void MServer::keepAlive()
{
    const auto now = mContext.nowMs();
    {
        std::lock_guard lock(mMutex);
        const auto elapsed = now - mLastKeepAliveMs;
        // Sent at 1000 and unanswered: at 11000 elapsed is 10000 and the pass still waits; at
        // 11001 the relay goes offline and a new KeepAlive leaves at once.
        if (mKeepAliveInFlight) {
            if (elapsed <= kKeepAliveTimeoutMs) {
                return;
            }
            // No return here: a good reply to another KeepAlive is what brings the relay back.
            mOnline = false;
        } else if (mLastKeepAliveMs != 0 && elapsed < kKeepAliveIntervalMs) {
            // A timestamp of 0 means nothing was sent yet, so the first pass doesn't wait. After a
            // send at 1000, a pass at 4999 stops here and one at 5000 sends.
            return;
        }
        // Set before the call starts, because its callback clears the flag; set afterwards, it
        // could overwrite that and hold up the next KeepAlive until the timeout.
        mKeepAliveInFlight = true;
        mLastKeepAliveMs = now;
    }
    auto request = std::make_shared<ms::KeepAliveRequest>();
    request->set_api_version(kRelayApiVersion);
    request->set_life_id(mContext.pbxLifeId());
    request->set_session_life_time(mContext.sessionLifeTime ? mContext.sessionLifeTime() : kDefaultSessionLifeTime);
    request->set_max_concurrent_sessions(mMaxSessions.load());
    const auto code = mContext.frame->callAsync(
        *mStub, &Stub::PrepareAsyncKeepAlive, "KeepAliveRequest", request,
        [self = shared_from_this()](const grpc::Status& status, ms::KeepAliveReply& reply) {
            self->onKeepAlive(status, reply);
        });
    // A refused call takes the flag back here. mLastKeepAliveMs stays, so the next try comes after
    // the usual interval and not at the next pass.
    if (code != Vantrel::rpc::RpcCode::Ok) {
        std::lock_guard lock(mMutex);
        mKeepAliveInFlight = false;
    }
}

// One failure takes the relay offline but leaves the stock and the life id alone: if the same id
// answers later, running calls keep their allocations.
void MServer::onKeepAlive(const grpc::Status& status, const ms::KeepAliveReply& reply)
{
    std::vector<std::int64_t> ended;
    bool restarted = false;
    {
        std::lock_guard lock(mMutex);
        mKeepAliveInFlight = false;
        if (!status.ok() || reply.status_code() != 0) {
            mOnline = false;
            return;
        }
        // On the first reply the id goes from 0 to, say, 7: the stock is reset, but restarted
        // stays false. A later reply with 9 sets restarted as well.
        if (reply.life_id() != mRelayLifeId) {
            // A new relay process knows none of our ids: forget them and end their calls.
            restarted = mRelayLifeId != 0;
            ended = mStock.reset();
            mRelayLifeId = reply.life_id();
        }
        // A relay that answers still counts as offline until it says that it is started.
        mOnline = reply.is_started();
    }
    if (restarted) {
        VT_LOG_WARN << "Media server " << mName << " restarted, ending " << ended.size() << " call(s)";
    }
    // Called without mMutex: a handler that calls release() on this relay would otherwise block on
    // a mutex its own thread holds.
    if (!ended.empty() && mContext.onEndSessions) {
        mContext.onEndSessions(std::move(ended));
    }
}

// The stock decides whether a refill is due and how large it is; that is settled under the lock,
// and the request is sent outside it.
void MServer::requestAllocations()
{
    std::optional<RelayStock::AllocateRequest> wanted;
    {
        std::lock_guard lock(mMutex);
        if (!mOnline) {
            return;
        }
        wanted = mStock.nextAllocate(mContext.nowMs());
    }
    if (!wanted) {
        return;
    }
    auto request = std::make_shared<ms::AllocateRequest>();
    request->set_standard_relay(wanted->standard);
    request->set_page_relay(wanted->page);
    request->set_life_id(mContext.pbxLifeId());
    request->set_max_concurrent_sessions(mMaxSessions.load());
    const auto code = mContext.frame->callAsync(
        *mStub, &Stub::PrepareAsyncAllocate, "AllocateRequest", request,
        [self = shared_from_this()](const grpc::Status& status, ms::AllocateReply& reply) {
            // Becomes true with the first allocation stocked. A failed call, an empty reply and a
            // reply of unknown types alone leave it false.
            bool got = false;
            if (!status.ok()) {
                VT_LOG_DEBUG << "onAllocate failure, RPC failure.";
            } else if (reply.status_code() != 0) {
                VT_LOG_DEBUG << "onAllocate failure, status code = " << reply.status_code();
            }
            // Held for the whole reply, so allocate sees the stock before the refill or after it,
            // not in between.
            std::lock_guard lock(self->mMutex);
            if (status.ok() && reply.status_code() == 0) {
                for (const auto& a : reply.allocations()) {
                    // Protobuf has no 16-bit integers, so the ports arrive wider and are narrowed
                    // here.
                    const RelayStock::Ports ports{static_cast<std::uint16_t>(a.port1()),
                                                  static_cast<std::uint16_t>(a.port2()), a.type()};
                    if (self->mStock.addToStock(a.allocation_id(), ports)) {
                        got = true;
                    } else {
                        // An unknown type is skipped, and the rest of the reply is still used.
                        VT_LOG_ERROR << "onAllocate: Unknown relay type: " << a.type();
                    }
                }
            }
            // Whatever happened, the flight is over; a stuck flag would starve the relay.
            self->mStock.onAllocateDone(got);
        });
    // A refused call ends the flight here, for the same reason as in the callback.
    if (code != Vantrel::rpc::RpcCode::Ok) {
        std::lock_guard lock(mMutex);
        mStock.onAllocateDone(false);
    }
}

// Sends releases that had not gathered to a full batch in release(). The stock is given the time
// and may return nothing.
void MServer::flushReleases()
{
    std::vector<std::uint32_t> batch;
    {
        std::lock_guard lock(mMutex);
        // Tested before the batch is taken, so the releases stay in the stock while the relay
        // can't be told.
        if (!mOnline) {
            return;
        }
        batch = mStock.takeReleaseBatch(mContext.nowMs());
    }
    if (!batch.empty()) {
        sendRelease(std::move(batch));
    }
}

// Call it without mMutex held; the callback locks that mutex itself.
void MServer::sendRelease(std::vector<std::uint32_t> ids)
{
    auto request = std::make_shared<ms::ReleaseRequest>();
    request->set_life_id(mContext.pbxLifeId());
    for (auto id : ids) {
        request->add_allocation_ids(id);
    }
    // Kept for the callback, which adds it to mReleasedByRelay when the relay accepts the batch; a
    // failed call adds nothing.
    const auto count = ids.size();
    (void)mContext.frame->callAsync(*mStub, &Stub::PrepareAsyncRelease, "ReleaseRequest", request,
                                    [self = shared_from_this(), count](const grpc::Status& status,
                                                                       ms::ReleaseReply& reply) {
                                        if (!status.ok()) {
                                            VT_LOG_DEBUG << "onRelease failure, RPC failure.";
                                        } else if (reply.status_code() != 0) {
                                            VT_LOG_DEBUG << "onRelease failure, status code = "
                                                         << reply.status_code();
                                        } else {
                                            std::lock_guard lock(self->mMutex);
                                            self->mReleasedByRelay += count;
                                        }
                                    });
}

void MServer::queryDeadSessions()
{
    const auto now = mContext.nowMs();
    {
        std::lock_guard lock(mMutex);
        // Unlike in keepAlive, there is no timeout here: the flag falls when the callback runs or
        // the call is refused.
        if (!mOnline || mDeadSessionsInFlight) {
            return;
        }
        // The first online pass just starts the clock. Started at 5000, a pass at 65999 has waited
        // 60999 ms and stops; one at 66000 sends.
        if (mLastDeadSessionsMs == 0) {
            mLastDeadSessionsMs = now;
            return;
        }
        if (now - mLastDeadSessionsMs < kDeadSessionsIntervalMs) {
            return;
        }
        mLastDeadSessionsMs = now;
        mDeadSessionsInFlight = true;
    }
    auto request = std::make_shared<ms::DeadSessionsRequest>();
    request->set_life_id(mContext.pbxLifeId());
    const auto code = mContext.frame->callAsync(
        *mStub, &Stub::PrepareAsyncDeadSessions, "DeadSessionsRequest", request,
        [self = shared_from_this()](const grpc::Status& status, ms::DeadSessionsReply& reply) {
            std::vector<std::int64_t> ended;
            {
                std::lock_guard lock(self->mMutex);
                self->mDeadSessionsInFlight = false;
                if (status.ok() && reply.status_code() == 0) {
                    // Turns the relay's allocation ids into the numbers of the calls to end, which
                    // are passed on after the lock's scope, as in onKeepAlive.
                    ended = self->mStock.removeDead({reply.allocation_ids().begin(), reply.allocation_ids().end()});
                }
            }
            if (!status.ok()) {
                VT_LOG_DEBUG << "onDeadSession failure, RPC failure.";
            } else if (reply.status_code() != 0) {
                VT_LOG_DEBUG << "onDeadSession failure, status code = " << reply.status_code();
            }
            if (!ended.empty() && self->mContext.onEndSessions) {
                self->mContext.onEndSessions(std::move(ended));
            }
        });
    // Otherwise a refused call would leave the flag set and block the later queries.
    if (code != Vantrel::rpc::RpcCode::Ok) {
        std::lock_guard lock(mMutex);
        mDeadSessionsInFlight = false;
    }
}

} // namespace VantPBX
