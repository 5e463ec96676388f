#pragma once

#include "restgateway/rpcclient/StateSource.hpp"

namespace Vantrel {

class DAO;

/// The stored state that the RPC clients push, read through the data-access
/// object (cache first, then the database). Single call queues, rooms and
/// receptionists have no record read in the data-access object yet: those
/// reads answer ReadFailed, so a push that needs them is tried again later.
/// Thread: any thread (the data-access object locks for itself).
class DaoStateSource final : public StateSource {
public:
    explicit DaoStateSource(DAO& dao) : mDao(dao) {}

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
};

} // namespace Vantrel
