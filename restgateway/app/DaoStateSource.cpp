#include "restgateway/app/DaoStateSource.hpp"

#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {
namespace {

StateRead fromDao(DaoResult result)
{
    return result == DaoResult::Ok ? StateRead::Ok : StateRead::ReadFailed;
}

/// Adapts a data-access list call to readAllPages.
template <class Item, class Call>
StateRead allPages(std::vector<Item>& out, Call call)
{
    return readAllPages<Item>(
        [&](int page, int size, int& pageCount, std::vector<Item>& items) {
            int sort = 0;
            std::uint32_t pages = 0;
            std::vector<Item> batch;
            const DaoResult result =
                call(static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(size), sort, pages, batch);
            pageCount = static_cast<int>(pages);
            items.insert(items.end(), batch.begin(), batch.end());
            return static_cast<int>(result);
        },
        out);
}

} // namespace

StateRead DaoStateSource::listTenants(std::vector<TenantSummary>& out)
{
    return allPages(out, [this](auto... a) { return mDao.listTenants(a...); });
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
    return allPages(out, [this](auto... a) { return mDao.listTransports(a...); });
}

StateRead DaoStateSource::listMediaServers(std::vector<MediaServerRecord>& out)
{
    std::vector<MediaServerSummary> rows;
    if (allPages(rows, [this](auto... a) { return mDao.listMediaServers(a...); }) != StateRead::Ok)
        return StateRead::ReadFailed;
    for (const auto& row : rows) {
        MediaServerRecord record;
        if (mDao.getMediaServer(row.name, record) != DaoResult::Ok)
            return StateRead::ReadFailed;
        out.push_back(record);
    }
    return StateRead::Ok;
}

StateRead DaoStateSource::listConfServers(std::vector<ConfServerRecord>& out)
{
    return allPages(out, [this](auto... a) { return mDao.listConfServers(a...); });
}

StateRead DaoStateSource::listCallQueues(const std::string& tenant, std::vector<CallQueueSummary>& out)
{
    return allPages(out, [this, &tenant](auto... a) { return mDao.listCallQueues(tenant, a...); });
}

StateRead DaoStateSource::getCallQueue(const std::string&, const std::string&, CallQueueRecord&)
{
    return StateRead::ReadFailed;
}

StateRead DaoStateSource::getCallQueueMembers(const std::string& tenant, const std::string& number,
                                              std::vector<std::string>& out)
{
    return fromDao(mDao.getCallQueueMembers(tenant, number, out));
}

StateRead DaoStateSource::listConfRooms(const std::string& tenant, std::vector<ConferenceRoomSummary>& out)
{
    return allPages(out, [this, &tenant](auto... a) { return mDao.listConfRooms(tenant, a...); });
}

StateRead DaoStateSource::getConfRoom(const std::string&, const std::string&, ConferenceRoomInfo&)
{
    return StateRead::ReadFailed;
}

StateRead DaoStateSource::listIvrs(const std::string& tenant, std::vector<IvrSummary>& out)
{
    return allPages(out, [this, &tenant](auto... a) { return mDao.listIvrs(tenant, a...); });
}

StateRead DaoStateSource::getIvr(const std::string&, const std::string&, IvrRecord&)
{
    return StateRead::ReadFailed;
}

StateRead DaoStateSource::getTenantPasswords(const std::string& tenant, TenantAccountPasswords& out)
{
    TenantInfo record;
    if (mDao.getTenant(tenant, record) != DaoResult::Ok)
        return StateRead::ReadFailed;
    out.voicemailPassword = record.voicemail.vm_password;
    out.mohPassword = record.moh.moh_password;
    return StateRead::Ok;
}

} // namespace Vantrel
