#include "restgateway/rest/SchedulerRestServerBase.hpp"

#include "restgateway/AccessToken.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <algorithm>
#include <array>

namespace Vantrel {
namespace {

/// The include flags, in the order of the API and of the scheduler's messages.
constexpr std::array<const char*, 6> kIncludeFlags = {
    "include_phone_system_core",   "include_system_prompts",       "include_voicemails",
    "include_recordings",          "include_call_history_records", "include_phone_provision_and_firmware_files",
};

constexpr std::array<const char*, 7> kDays = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY",
                                              "FRIDAY", "SATURDAY", "SUNDAY"};

/// "HH:MM", hours 00 to 23, minutes 00 to 59.
bool isPlanTime(const std::string& text)
{
    if (text.size() != 5 || text[2] != ':')
        return false;
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(0) || !digit(1) || !digit(3) || !digit(4))
        return false;
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    return hours < 24 && minutes < 60;
}

bool isPlanDay(const std::string& text)
{
    return std::find(kDays.begin(), kDays.end(), text) != kDays.end();
}

/// The scheduler's six flags of a request or reply, in order.
template <class Message>
std::array<bool, 6> flagsOf(const Message& m)
{
    return {m.includephonesystemcore(), m.includesystemprompts(),       m.includevoicemails(),
            m.includerecordings(),      m.includecallhistoryrecords(), m.includephoneprovisionandfirmwarefiles()};
}

template <class Message>
void setFlags(Message& m, const std::array<bool, 6>& f)
{
    m.set_includephonesystemcore(f[0]);
    m.set_includesystemprompts(f[1]);
    m.set_includevoicemails(f[2]);
    m.set_includerecordings(f[3]);
    m.set_includecallhistoryrecords(f[4]);
    m.set_includephoneprovisionandfirmwarefiles(f[5]);
}

void answerInternalError(const SessionPtr& session)
{
    answerError(session, 500, errorBody(RestError::InternalError));
}

/// 400 with the scheduler's refusal: {"err_code":"<RetCode>","msg":"<Description>"}.
void refuseWithSchedulerError(const SessionPtr& session, std::uint32_t code, const std::string& description)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "err_code", std::to_string(code));
    writeJsonText(w, "msg", description);
    w.EndObject();
    answerError(session, 400, buffer.GetString());
}

/// The last part of a scheduler path, which may use either separator.
std::string plainName(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void writeUint(JsonWriter& w, const char* key, std::uint32_t value)
{
    w.Key(key);
    w.Uint(value);
}

} // namespace

bool isBackupFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

SchedulerRestServerBase::SchedulerRestServerBase() : SchedulerRestServerBase(SchedulerServices{}) {}

SchedulerRestServerBase::SchedulerRestServerBase(SchedulerServices services) : mServices(services)
{
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
}

SchedulerRestServerBase::~SchedulerRestServerBase() = default;

void SchedulerRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (SchedulerRestServerBase::*)(const SessionPtr&);
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"POST", "/api/maintenance/backup", &SchedulerRestServerBase::backup},
        {"GET", "/api/maintenance/backup_file/list", &SchedulerRestServerBase::listBackupFiles},
        {"POST", "/api/maintenance/backup_file/delete", &SchedulerRestServerBase::deleteBackupFile},
        {"POST", "/api/maintenance/restore", &SchedulerRestServerBase::restore},
        {"GET", "/api/maintenance/backup_schedule/show", &SchedulerRestServerBase::showBackupSchedule},
        {"POST", "/api/maintenance/backup_schedule/update", &SchedulerRestServerBase::updateBackupSchedule},
    };
    for (const auto& [method, path, handler] : routes)
        server.addRoute(path, method, [this, handler](const SessionPtr& session) { (this->*handler)(session); });
}

bool SchedulerRestServerBase::administrator(const SessionPtr& session, const std::string& token, std::string& owner)
{
    Caller caller;
    if (!checkAdministratorToken(session, *mServices.tokens, token, caller))
        return false;
    owner = caller.name;
    return true;
}

bool SchedulerRestServerBase::beginAdministratorPost(const SessionPtr& session, rapidjson::Document& body,
                                                     std::string& owner)
{
    std::string token;
    return beginPost(session, body, token) && administrator(session, token, owner);
}

void SchedulerRestServerBase::backup(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string owner;
    std::string name;
    if (!beginAdministratorPost(session, body, owner) || !readJsonString(session, body, "backup_filename", name))
        return;
    std::array<bool, 6> flags{};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!readJsonBool(session, body, kIncludeFlags[i], flags[i], true))
            return;
    }
    // A backup of nothing is a caller's mistake, not a job for the scheduler.
    if (!isBackupFileName(name) || std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    auto request = std::make_shared<scheduler::BackupReq>();
    request->set_tenantid(owner);
    request->set_backupfilename(name);
    setFlags(*request, flags);
    if (auto client = mServices.rpc->getSchedulerClient())
        client->SendBackup(request);
    answerJson(session, std::string());
}

void SchedulerRestServerBase::listBackupFiles(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    auto client = mServices.rpc->getSchedulerClient();
    if (!client || !client->connected()) {
        answerInternalError(session);
        return;
    }
    auto request = std::make_shared<scheduler::ListBackupFilesReq>();
    request->set_tenantid(owner);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sortby(paging.sortBy);
    auto reply = std::make_shared<scheduler::ListBackupFilesRep>();
    (void)client->AsyncListBackupFiles(
        request, reply, [session](int status, const std::shared_ptr<scheduler::ListBackupFilesRep>& r) {
            if (status != 0 || !r) {
                answerInternalError(session);
                return;
            }
            if (r->retcode() != 0) {
                refuseWithSchedulerError(session, r->retcode(), r->description());
                return;
            }
            rapidjson::StringBuffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            writeUint(w, "page_count", r->pagecount());
            writeUint(w, "pagination", r->pagination());
            writeUint(w, "pagesize", r->pagesize());
            writeJsonText(w, "sort_by", r->sortby());
            writeUint(w, "count", static_cast<std::uint32_t>(r->backupfiles_size()));
            w.Key("backup_files");
            w.StartArray();
            for (const auto& file : r->backupfiles()) {
                // Only the plain name: it is what delete and restore take, and the
                // scheduler's folders are no business of the caller.
                const std::string name = plainName(file.filename());
                w.StartObject();
                writeJsonText(w, "path", name);
                writeJsonText(w, "filename", name);
                writeJsonText(w, "file_size", file.filesize());
                writeJsonText(w, "file_time", file.filetime());
                writeJsonText(w, "file_version", file.fileversion());
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
            answerJson(session, buffer.GetString());
        });
}

void SchedulerRestServerBase::deleteBackupFile(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string owner;
    std::string name;
    if (!beginAdministratorPost(session, body, owner) || !readJsonString(session, body, "backup_filename", name))
        return;
    if (!isBackupFileName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    auto request = std::make_shared<scheduler::DeleteBackupFileReq>();
    request->set_tenantid(owner);
    request->set_backupfilename(name);
    if (auto client = mServices.rpc->getSchedulerClient())
        client->SendDeleteBackupFile(request);
    answerJson(session, std::string());
}

void SchedulerRestServerBase::restore(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string owner;
    std::string name;
    if (!beginAdministratorPost(session, body, owner) || !readJsonString(session, body, "backup_filename", name))
        return;
    if (!isBackupFileName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    auto client = mServices.rpc->getSchedulerClient();
    if (!client) {
        answerInternalError(session);
        return;
    }
    auto request = std::make_shared<scheduler::RestoreReq>();
    request->set_tenantid(owner);
    request->set_backupfilename(name);
    auto reply = std::make_shared<CS::ServerRep>();
    AccessToken* tokens = mServices.tokens;
    (void)client->AsyncRestore(request, reply,
                               [session, tokens](int status, const std::shared_ptr<CS::ServerRep>& r) {
                                   if (status != 0 || !r) {
                                       answerInternalError(session);
                                       return;
                                   }
                                   if (r->retcode() != 0) {
                                       refuseWithSchedulerError(session, r->retcode(), r->description());
                                       return;
                                   }
                                   // The database now holds the backup's accounts and extensions.
                                   tokens->revokeAll();
                                   answerJson(session, std::string());
                               });
}

void SchedulerRestServerBase::showBackupSchedule(const SessionPtr& session)
{
    std::string token;
    std::string owner;
    if (!beginGet(session, token) || !administrator(session, token, owner))
        return;
    auto client = mServices.rpc->getSchedulerClient();
    if (!client || !client->connected()) {
        answerInternalError(session);
        return;
    }
    auto request = std::make_shared<scheduler::RetrieveBackupPlanReq>();
    request->set_tenantid(owner);
    auto reply = std::make_shared<scheduler::RetrieveBackupPlanRep>();
    (void)client->AsyncRetrieveBackupPlan(
        request, reply, [session](int status, const std::shared_ptr<scheduler::RetrieveBackupPlanRep>& r) {
            if (status != 0 || !r) {
                answerInternalError(session);
                return;
            }
            if (r->retcode() != 0) {
                refuseWithSchedulerError(session, r->retcode(), r->description());
                return;
            }
            const auto flags = flagsOf(*r);
            rapidjson::StringBuffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            writeJsonBool(w, "enabled", r->enabled());
            for (std::size_t i = 0; i < flags.size(); ++i)
                writeJsonBool(w, kIncludeFlags[i], flags[i]);
            w.Key("schedule_info");
            w.StartObject();
            if (!r->dailyattime().empty()) {
                writeJsonText(w, "time", r->dailyattime());
                writeJsonText(w, "type", "DAILY");
            } else {
                writeJsonText(w, "time", r->weeklyattime());
                writeJsonText(w, "day", r->weeklyatday());
                writeJsonText(w, "type", "WEEKLY");
            }
            w.EndObject();
            w.EndObject();
            answerJson(session, buffer.GetString());
        });
}

void SchedulerRestServerBase::updateBackupSchedule(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string owner;
    if (!beginAdministratorPost(session, body, owner))
        return;
    bool enabled = false;
    std::array<bool, 6> flags{};
    if (!readJsonBool(session, body, "enabled", enabled))
        return;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!readJsonBool(session, body, kIncludeFlags[i], flags[i]))
            return;
    }
    const auto info = body.FindMember("schedule_info");
    if (info == body.MemberEnd() || !info->value.IsObject()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::string type;
    std::string day;
    std::string time;
    if (!readJsonString(session, info->value, "type", type))
        return;
    auto request = std::make_shared<scheduler::UpdateBackupPlanReq>();
    if (type == "WEEKLY") {
        if (!readJsonString(session, info->value, "day", day) || !readJsonString(session, info->value, "time", time))
            return;
        request->set_weeklyatday(day);
        request->set_weeklyattime(time);
    } else if (type == "DAILY") {
        if (!readJsonString(session, info->value, "time", time))
            return;
        request->set_dailyattime(time);
    } else {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // A daily plan travels as a non-empty daily time: an empty one would read back as weekly.
    if (!isPlanTime(time) || (type == "WEEKLY" && !isPlanDay(day))) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    request->set_tenantid(owner);
    request->set_enabled(enabled);
    setFlags(*request, flags);
    if (auto client = mServices.rpc->getSchedulerClient())
        client->SendUpdateBackupPlan(request);
    answerJson(session, std::string());
}

} // namespace Vantrel
