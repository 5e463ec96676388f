// A tenant's dashboard figures for the management RPC.
#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "pbx/stats/StatsCache.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <ctime>

#include <strings.h>

namespace VantPBX {
namespace {

/// "%F %T" in UTC, as call records store their times.
std::string utcText(std::time_t t)
{
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    return std::strftime(text, sizeof text, "%F %T", &parts) > 0 ? std::string(text) : std::string();
}

/// The hourly counts of the last 24 hours; empty when the query or its answer fails.
std::vector<std::pair<std::uint32_t, std::uint32_t>> lastDayByHour(Vantrel::DAO& dao, const std::string& tenant)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("tenant_id");
    writer.String(tenant.c_str(), static_cast<rapidjson::SizeType>(tenant.size()));
    writer.Key("timestamp_start");
    writer.String(utcText(now - 86400).c_str());
    writer.Key("timestamp_end");
    writer.String(utcText(now).c_str());
    writer.EndObject();
    std::string answer;
    if (dao.statisticDurationCall(buffer.GetString(), answer) != Vantrel::DaoResult::Ok)
        return {};
    rapidjson::Document doc;
    if (doc.Parse(answer.c_str(), answer.size()).HasParseError() || !doc.IsObject() || !doc.HasMember("statistic") ||
        !doc["statistic"].IsArray())
        return {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hours;
    for (const auto& hour : doc["statistic"].GetArray()) {
        const auto count = [&](const char* name) -> std::uint32_t {
            return hour.IsObject() && hour.HasMember(name) && hour[name].IsUint() ? hour[name].GetUint() : 0u;
        };
        hours.emplace_back(count("success_count"), count("failed_count"));
    }
    return hours;
}

} // namespace

bool PBXRunner::tenantSummary(const std::string& tenant, TenantSummary& out)
{
    Vantrel::TenantInfo record;
    // The system tenant is named in any case, as in service control.
    const std::string name = strcasecmp(tenant.c_str(), "admin") == 0 ? std::string("admin") : tenant;
    if (!mRunning || !mDao || name.empty() || mDao->getTenant(name, record) != Vantrel::DaoResult::Ok ||
        record.name.empty())
        return false;
    const std::string& domain = record.domain;
    out = TenantSummary{};
    if (mStats) {
        out.callSessions = static_cast<std::uint32_t>(std::max(0, mStats->getTenantCallCount(domain)));
        out.onlineExtensions = static_cast<std::uint32_t>(mStats->countOnlineExtensions(domain));
    }
    out.tenantsCount = 1;
    if (strcasecmp(record.name.c_str(), "admin") == 0 && mDao->countTenants(out.tenantsCount) != Vantrel::DaoResult::Ok) {
        VT_LOG_WARN << "PBXRunner: the tenants cannot be counted.";
    }
    Vantrel::PrivateUsage usage;
    if (mDao->getPrivateUsage(record.name, usage) != Vantrel::DaoResult::Ok)
        usage = Vantrel::PrivateUsage{};
    // Voicemail and music on hold are numbers of every tenant.
    out.extensionsCount = usage.extensions + usage.ringGroups + usage.callQueues + usage.confRooms + usage.ivrs + 2;
    // A ring group has no registration and is always reachable.
    out.onlineExtensions += usage.ringGroups;
    out.perHour = lastDayByHour(*mDao, record.name);
    return true;
}

} // namespace VantPBX
