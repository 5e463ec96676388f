#pragma once

#include "dataaccess/records/CallQueueRecord.hpp"
#include "dataaccess/records/ConferenceRoomInfo.hpp"
#include "dataaccess/records/SystemRecords.hpp"
#include "dataaccess/records/TenantObjects.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vantrel {

/// Result of every read of a StateSource; the values follow the data-access object's.
enum class [[nodiscard]] StateRead : int { Ok = 0, ReadFailed = 101 };

[[nodiscard]] constexpr const char* toString(StateRead result)
{
    return result == StateRead::Ok ? "Ok" : "ReadFailed";
}

/// The stored passwords of a tenant's service accounts, in stored-password form.
struct TenantAccountPasswords {
    std::string voicemailPassword; ///< the tenant's voicemail account
    std::string mohPassword;       ///< the tenant's music-on-hold account
};

/// Where the clients and the registry read stored state: the stored servers
/// at start-up, the whole state that a service receives when the gateway
/// gains it, and the account passwords that travel with some calls.
/// Every list is whole: an implementation over the data-access object reads
/// all its pages (see readAllPages). Single records are read through the
/// cache, then the database, and written back to the cache on a miss.
/// Thread: called from the registry's start-up thread, the clients' worker
/// threads and the REST request threads at once; implementations must allow that.
class StateSource {
public:
    virtual ~StateSource() = default;

    virtual StateRead listTenants(std::vector<TenantSummary>& out) = 0;
    /// The settings "pbx_ipv4" and "pbx_ipv6" (empty when not configured).
    virtual StateRead getPbxAddresses(std::string& ipv4, std::string& ipv6) = 0;
    /// The SIP transports ordered by protocol.
    virtual StateRead listTransports(std::vector<TransportKey>& out) = 0;
    virtual StateRead listMediaServers(std::vector<MediaServerRecord>& out) = 0;
    virtual StateRead listConfServers(std::vector<ConfServerRecord>& out) = 0;

    virtual StateRead listCallQueues(const std::string& tenant, std::vector<CallQueueSummary>& out) = 0;
    virtual StateRead getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out) = 0;
    virtual StateRead getCallQueueMembers(const std::string& tenant, const std::string& number,
                                          std::vector<std::string>& out) = 0;

    /// The tenant's rooms, room numbers ascending.
    virtual StateRead listConfRooms(const std::string& tenant, std::vector<ConferenceRoomSummary>& out) = 0;
    virtual StateRead getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out) = 0;

    virtual StateRead listIvrs(const std::string& tenant, std::vector<IvrSummary>& out) = 0;
    virtual StateRead getIvr(const std::string& tenant, const std::string& number, IvrRecord& out) = 0;

    /// The tenant record, read through the cache; only its account passwords are handed out.
    virtual StateRead getTenantPasswords(const std::string& tenant, TenantAccountPasswords& out) = 0;
};

/// Page size of every list read of the data-access object.
inline constexpr int kListPageSize = 100;

/// Reads every page of a paged list: `readPage(page, pageSize, pageCount, out)`
/// appends one page and reports the page count (the data-access object's
/// contract: pages from 1, 0 pages when nothing is stored). Any non-zero result
/// ends the read with ReadFailed.
template <class Item>
[[nodiscard]] StateRead readAllPages(const std::function<int(int page, int pageSize, int& pageCount,
                                                             std::vector<Item>& out)>& readPage,
                                     std::vector<Item>& out)
{
    int pageCount = 0;
    if (readPage(1, kListPageSize, pageCount, out) != 0)
        return StateRead::ReadFailed;
    for (int page = 2; page <= pageCount; ++page) {
        int ignored = 0;
        if (readPage(page, kListPageSize, ignored, out) != 0)
            return StateRead::ReadFailed;
    }
    return StateRead::Ok;
}

} // namespace Vantrel
