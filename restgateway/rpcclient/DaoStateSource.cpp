#include "restgateway/rpcclient/DaoStateSource.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {

namespace {

/// Every page of one of the data-access object's lists.
template <class Item, class ReadPage>
StateRead allPages(std::vector<Item>& out, ReadPage readPage)
{
    return readAllPages<Item>(
        [&](int page, int size, int& pageCount, std::vector<Item>& items) {
            int sort = 0;
            std::uint32_t count = 0;
            const DaoResult result =
                readPage(static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(size), sort, count, items);
            pageCount = static_cast<int>(count);
            return static_cast<int>(result);
        },
        out);
}

template <class Read, class... Args>
StateRead readRecord(const Read& read, const char* what, Args&... args)
{
    if (!read) {
        VT_LOG_ERROR << "no read-through read of a single " << what << " is set up";
        return StateRead::ReadFailed;
    }
    return read(args...);
}

} // namespace

DaoStateSource::DaoStateSource(DAO& dao, RecordReads reads) : mDao(dao), mReads(std::move(reads)) {}

StateRead DaoStateSource::listTenants(std::vector<TenantSummary>& out)
{
    return allPages(out, [this](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listTenants(page, size, sort, count, items);
    });
}

StateRead DaoStateSource::getPbxAddresses(std::string& ipv4, std::string& ipv6)
{
    PbxSettings settings;
    if (mDao.getSystemSettings(settings) != DaoResult::Ok)
        return StateRead::ReadFailed;
    ipv4 = settings.system.pbx_ipv4;
    ipv6 = settings.system.pbx_ipv6;
    return StateRead::Ok;
}

StateRead DaoStateSource::listTransports(std::vector<TransportKey>& out)
{
    return allPages(out, [this](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listTransports(page, size, sort, count, items);
    });
}

StateRead DaoStateSource::listMediaServers(std::vector<MediaServerRecord>& out)
{
    std::vector<MediaServerSummary> relays;
    const auto result = allPages(relays, [this](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listMediaServers(page, size, sort, count, items);
    });
    if (result != StateRead::Ok)
        return result;
    for (const auto& relay : relays) {
        MediaServerRecord record;
        record.name = relay.name;
        record.type = relay.type;
        record.enabled = relay.enabled;
        record.ipv4 = relay.ipv4;
        record.ipv6 = relay.ipv6;
        record.port = relay.port;
        out.push_back(std::move(record));
    }
    return StateRead::Ok;
}

StateRead DaoStateSource::listConfServers(std::vector<ConfServerRecord>& out)
{
    return allPages(out, [this](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listConfServers(page, size, sort, count, items);
    });
}

StateRead DaoStateSource::listCallQueues(const std::string& tenant, std::vector<CallQueueSummary>& out)
{
    return allPages(out, [&](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listCallQueues(tenant, page, size, sort, count, items);
    });
}

StateRead DaoStateSource::getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out)
{
    return readRecord(mReads.callQueue, "call queue", tenant, number, out);
}

StateRead DaoStateSource::getCallQueueMembers(const std::string& tenant, const std::string& number,
                                              std::vector<std::string>& out)
{
    return mDao.getCallQueueMembers(tenant, number, out) == DaoResult::Ok ? StateRead::Ok : StateRead::ReadFailed;
}

StateRead DaoStateSource::listConfRooms(const std::string& tenant, std::vector<ConferenceRoomSummary>& out)
{
    return allPages(out, [&](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listConfRooms(tenant, page, size, sort, count, items);
    });
}

StateRead DaoStateSource::getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out)
{
    return readRecord(mReads.confRoom, "conference room", tenant, number, out);
}

StateRead DaoStateSource::listIvrs(const std::string& tenant, std::vector<IvrSummary>& out)
{
    return allPages(out, [&](auto page, auto size, int& sort, auto& count, auto& items) {
        return mDao.listIvrs(tenant, page, size, sort, count, items);
    });
}

StateRead DaoStateSource::getIvr(const std::string& tenant, const std::string& number, IvrRecord& out)
{
    return readRecord(mReads.ivr, "virtual receptionist", tenant, number, out);
}

StateRead DaoStateSource::getTenantPasswords(const std::string& tenant, TenantAccountPasswords& out)
{
    TenantInfo info;
    if (mDao.getTenant(tenant, info) != DaoResult::Ok)
        return StateRead::ReadFailed;
    out.voicemailPassword = info.voicemail.vm_password;
    out.mohPassword = info.moh.moh_password;
    return StateRead::Ok;
}

} // namespace Vantrel
