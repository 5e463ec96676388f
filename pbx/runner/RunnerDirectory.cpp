// The directory pages of the management RPC: stored numbers read through the cache, and
// whether each is registered now.
#include "pbx/runner/PBXRunner.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "pbx/b2bua/RoutingReads.hpp"
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/stats/StatsCache.hpp"

namespace VantPBX {
namespace {

sip::Uri numberAddress(const std::string& number, const std::string& domain)
{
    sip::Uri uri;
    uri.scheme = "sip";
    uri.user = number;
    uri.host = domain;
    return uri;
}

} // namespace

bool PBXRunner::pageOfDirectory(DirectoryKind kind, const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                std::uint32_t& pageCount, std::vector<DirectoryEntry>& out)
{
    if (!mRunning || !mDao)
        return false;
    int sort = 0;
    using Vantrel::DaoResult;
    switch (kind) {
    case DirectoryKind::Extensions: {
        std::vector<Vantrel::ExtensionSummary> rows;
        if (mDao->listExtensions(tenant, page, size, sort, pageCount, rows) != DaoResult::Ok)
            return false;
        for (auto& e : rows) {
            DirectoryEntry entry;
            entry.number = std::move(e.number);
            entry.firstName = std::move(e.firstName);
            entry.lastName = std::move(e.lastName);
            entry.email = std::move(e.email);
            out.push_back(std::move(entry));
        }
        return true;
    }
    case DirectoryKind::CallQueues: {
        std::vector<Vantrel::CallQueueSummary> rows;
        if (mDao->listCallQueues(tenant, page, size, sort, pageCount, rows) != DaoResult::Ok)
            return false;
        for (auto& q : rows) {
            DirectoryEntry entry;
            entry.number = std::move(q.number);
            entry.name = std::move(q.name);
            entry.kind = q.ringStrategy;
            out.push_back(std::move(entry));
        }
        return true;
    }
    case DirectoryKind::Receptionists: {
        std::vector<Vantrel::IvrSummary> rows;
        if (mDao->listIvrs(tenant, page, size, sort, pageCount, rows) != DaoResult::Ok)
            return false;
        for (auto& r : rows) {
            DirectoryEntry entry;
            entry.number = std::move(r.number);
            entry.name = std::move(r.name);
            out.push_back(std::move(entry));
        }
        return true;
    }
    case DirectoryKind::SystemNumbers: {
        std::vector<Vantrel::SystemNumberEntry> rows;
        if (mDao->listSystemExtensionNumbers(tenant, page, size, sort, rows) != DaoResult::Ok)
            return false;
        for (auto& n : rows) {
            DirectoryEntry entry;
            entry.number = std::move(n.number);
            entry.kind = n.kind;
            out.push_back(std::move(entry));
        }
        return true;
    }
    case DirectoryKind::ConferenceRooms: break;   // pageOfConferenceRooms
    }
    return false;
}

bool PBXRunner::pageOfConferenceRooms(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                      std::uint32_t& pageCount, std::vector<ConferenceRoomEntry>& out)
{
    std::vector<Vantrel::ConferenceRoomSummary> rows;
    int sort = 0;
    if (!mRunning || !mDao || mDao->listConfRooms(tenant, page, size, sort, pageCount, rows) != Vantrel::DaoResult::Ok)
        return false;
    for (auto& r : rows) {
        ConferenceRoomEntry entry;
        entry.number = std::move(r.number);
        entry.serverIpv4 = std::move(r.serverIpv4);
        entry.serverIpv6 = std::move(r.serverIpv6);
        entry.roomPin = std::move(r.roomPin);
        entry.adminPin = std::move(r.adminPin);
        entry.mode = static_cast<std::uint32_t>(r.mode);
        entry.serverPort = static_cast<std::uint32_t>(r.serverPort);
        entry.maxParticipants = static_cast<std::uint32_t>(r.maxAttendance);
        entry.subject = std::move(r.subject);
        out.push_back(std::move(entry));
    }
    return true;
}

bool PBXRunner::systemNumberCount(const std::string& tenant, std::uint32_t& count)
{
    Vantrel::PrivateUsage usage;
    if (!mRunning || !mDao || mDao->getPrivateUsage(tenant, usage) != Vantrel::DaoResult::Ok)
        return false;
    // Every tenant has a voicemail and a music-on-hold number besides its counted ones.
    count = usage.ringGroups + usage.callQueues + usage.confRooms + usage.ivrs + 2;
    return true;
}

bool PBXRunner::storedExtension(const std::string& tenant, const std::string& number, DirectoryEntry& out)
{
    if (!mRunning || !mCache || !mRecords)
        return false;
    if (number.empty())
        return true;   // no extension has that number
    // The data-access object answers a miss and a failed read alike; the routing reads tell
    // them apart. Their cache and database serve any thread (a search waits its turn).
    RoutingReads reads(*mCache, *mRecords);
    Vantrel::ExtensionRecord record;
    const RecordRead read = reads.extension(tenant, number, record);
    if (read == RecordRead::Failed)
        return false;
    if (read == RecordRead::NotFound)
        return true;
    out.number = record.number;
    out.firstName = record.profile.firstName;
    out.lastName = record.profile.lastName;
    out.email = record.profile.email;
    return true;
}

bool PBXRunner::isNumberRegistered(const std::string& number, const std::string& domain)
{
    return mRegDb && !number.empty() && !domain.empty() && mRegDb->isRegisteredOnAnyPort(numberAddress(number, domain));
}

std::string PBXRunner::numberState(const std::string& number, const std::string& domain)
{
    if (!mStats || number.empty() || domain.empty())
        return {};
    return mStats->getNumberState(numberAddress(number, domain));
}

} // namespace VantPBX
