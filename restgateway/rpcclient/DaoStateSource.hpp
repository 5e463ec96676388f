#pragma once

#include "restgateway/rpcclient/StateSource.hpp"

#include <functional>
#include <string>

namespace Vantrel {

class DAO;

/// The stored state of the clients read through the data-access object: every
/// list in pages of 100, tenants through the cache.
/// The data-access object has no read-through getter yet for a single call
/// queue, conference room or virtual receptionist; those three reads are given
/// as functions (cache, else database, then cache) and fail while they are empty.
/// Thread: any thread, as the data-access object.
class DaoStateSource final : public StateSource {
public:
    struct RecordReads {
        std::function<StateRead(const std::string& tenant, const std::string& number, CallQueueRecord&)> callQueue;
        std::function<StateRead(const std::string& tenant, const std::string& number, ConferenceRoomInfo&)> confRoom;
        std::function<StateRead(const std::string& tenant, const std::string& number, IvrRecord&)> ivr;
    };

    explicit DaoStateSource(DAO& dao, RecordReads reads = {});

    StateRead listTenants(std::vector<TenantSummary>& out) override;
    StateRead getPbxAddresses(std::string& ipv4, std::string& ipv6) override;
    StateRead listTransports(std::vector<TransportKey>& out) override;
    StateRead listMediaServers(std::vector<MediaServerRecord>& out) override;
    StateRead listConfServers(std::vector<ConfServerRecord>& out) override;
    StateRead listCallQueues(const std::string& tenant, std::vector<CallQueueSummary>& out) override;
    StateRead getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out) override;
    StateRead getCallQueueMembers(const std::string& tenant, const std::string& number,
                                  std::vector<std::string>& out) override;
    StateRead listConfRooms(const std::string& tenant, std::vector<ConferenceRoomSummary>& out) override;
    StateRead getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out) override;
    StateRead listIvrs(const std::string& tenant, std::vector<IvrSummary>& out) override;
    StateRead getIvr(const std::string& tenant, const std::string& number, IvrRecord& out) override;
    StateRead getTenantPasswords(const std::string& tenant, TenantAccountPasswords& out) override;

private:
    DAO& mDao;
    RecordReads mReads;
};

} // namespace Vantrel
