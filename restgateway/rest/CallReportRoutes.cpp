// The call-report definitions of the call-data class and their export run:
// each create or update (and the export route) queues one run on the class's
// worker, which mails the matching call records as a CSV file through the
// tenant's own mail server and removes the file.

#include "restgateway/rest/CallSessionAndReportRestServeBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/smtp/SmtpMailer.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/ReportArgument.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Vantrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportName = "BASIC_CALL_REPORT";
constexpr std::uint16_t kReportType = 1;
constexpr int kExportKindCallReport = 5;
/// A stalled mail server holds the single export worker, and the gateway's
/// shutdown waits for it: no wait beyond this.
constexpr int kMailWaitSeconds = 10;

/// 12 lower-case hexadecimal digits from 6 bytes of the secure source.
std::string newReportId()
{
    std::array<unsigned char, 6> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

/// Removes the file at its scope's end, whatever the run did with it.
class FileRemover {
public:
    explicit FileRemover(fs::path path) : mPath(std::move(path)) {}
    ~FileRemover()
    {
        std::error_code error;
        fs::remove(mPath, error);
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

private:
    fs::path mPath;
};

} // namespace

bool CallSessionAndReportRestServeBase::readTenant(const SessionPtr& session, const std::string& name,
                                                   TenantInfo& tenant)
{
    if (mServices.dao->getTenant(name, tenant) == DaoResult::Ok)
        return true;
    refuse(session, RestError::DatabaseError);
    return false;
}

void CallSessionAndReportRestServeBase::queueReportExport(const std::string& tenant, const std::string& id)
{
    if (!mReportWorker->post([this, tenant, id] { runReportExport(tenant, id); })) {
        VT_LOG_WARN << "call report " << id << " of " << tenant << " not exported: the export queue is full";
    }
}

void CallSessionAndReportRestServeBase::listReportDefinitions(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    Paging paging;
    if (!beginGet(session, token) || !accountCaller(session, token, caller) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<CallReportSummary> reports;
    if (mServices.dao->listCallReports(caller.name, paging.pagination, paging.pagesize, sort, pages, reports) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, paging.sortBy, reports.size());
    w.Key("reports");
    w.StartArray();
    for (const auto& report : reports) {
        w.StartObject();
        w.Key("id");
        w.String(report.id.c_str());
        w.Key("name");
        w.String(report.name.c_str());
        w.Key("type");
        w.String("cdr_basic");
        w.Key("frequency");
        w.String("");
        w.Key("status");
        w.String("");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void CallSessionAndReportRestServeBase::showReportDefinition(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    std::string id;
    if (!beginGet(session, token) || !accountCaller(session, token, caller) ||
        !readQueryString(session, "report_id", id))
        return;
    CallReportRecord report;
    if (mServices.dao->getCallReport(caller.name, id, report) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::Document argument;
    if (!parseJsonBody(session, report.argument, argument))
        return;
    argument.RemoveMember("report_id");
    argument.AddMember("report_id", rapidjson::Value(id.c_str(), argument.GetAllocator()), argument.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    argument.Accept(w);
    answerJson(session, buffer.GetString());
}

void CallSessionAndReportRestServeBase::createReportDefinition(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    TenantInfo tenant;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readTenant(session, caller.name, tenant))
        return;
    CallReportRecord report{newReportId(), kReportName, kReportType, {}};
    if (!ReportArgument::fromCreateBody(body, tenant.timezone, report.argument)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (mServices.dao->createCallReport(caller.name, report) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    queueReportExport(caller.name, report.id);
    answerPlain(session);
}

void CallSessionAndReportRestServeBase::updateReportDefinition(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    TenantInfo tenant;
    std::string id;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readTenant(session, caller.name, tenant) || !readJsonStringFrom(session, body, "report_id", id))
        return;
    CallReportRecord report;
    if (mServices.dao->getCallReport(caller.name, id, report) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::Document stored;
    if (!parseJsonBody(session, report.argument, stored))
        return;
    if (!ReportArgument::fromUpdateBody(stored, body, tenant.timezone, report.argument)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    report.id = id;
    if (mServices.dao->updateCallReport(caller.name, id, report) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    queueReportExport(caller.name, id);
    answerPlain(session);
}

void CallSessionAndReportRestServeBase::destroyReportDefinition(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string id;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readJsonString(session, body, "report_id", id))
        return;
    // An unknown id is refused, and the counter moves only with a row.
    answerStored(session, mServices.dao->deleteCallReport(caller.name, id));
}

void CallSessionAndReportRestServeBase::exportReports(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string id;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readJsonString(session, body, "report_id", id))
        return;
    CallReportRecord report;
    if (mServices.dao->getCallReport(caller.name, id, report) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    queueReportExport(caller.name, id);
    answerPlain(session);
}

void CallSessionAndReportRestServeBase::runReportExport(const std::string& tenantName, const std::string& id)
{
    TenantInfo tenant;
    CallReportRecord report;
    if (mServices.dao->getTenant(tenantName, tenant) != DaoResult::Ok ||
        mServices.dao->getCallReport(tenantName, id, report) != DaoResult::Ok)
        return;
    rapidjson::Document argument;
    argument.Parse(report.argument.c_str(), report.argument.size());
    if (argument.HasParseError() || !argument.IsObject())
        return;
    const auto mailTo = argument.FindMember("mail_to");
    const auto format = argument.FindMember("format");
    if (mailTo == argument.MemberEnd() || !mailTo->value.IsString() || mailTo->value.GetStringLength() == 0 ||
        format == argument.MemberEnd() || !format->value.IsString())
        return;
    const std::string recipient(mailTo->value.GetString(), mailTo->value.GetStringLength());
    const std::string suffix(format->value.GetString(), format->value.GetStringLength());
    // Stored definitions may predate the checks of create and update.
    if (!ReportArgument::isSingleAddress(recipient) || !ReportArgument::isFileFormat(suffix))
        return;
    const auto& mail = tenant.mail_server;
    const auto mailPort = smtpPortOf(mail.smtp_port);
    if (!mailPort) {
        VT_LOG_WARN << "call report " << id << " of " << tenantName << " not sent: the SMTP port " << mail.smtp_port
                    << " is no TCP port";
        return;
    }
    std::string password;
    if (decryptPassword(mail.smtp_password, password) != PasswordCipherResult::Ok) {
        VT_LOG_WARN << "call report " << id << " of " << tenantName << " not sent: the SMTP password cannot be read";
        return;
    }

    std::error_code error;
    fs::create_directories(mServices.downloadFolder, error);
    const fs::path path = mServices.downloadFolder / (createUuid() + "." + suffix);
    // The file holds call records: it is made new and for its owner only before a
    // row goes in, and the export then writes into it as it stands.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        VT_LOG_WARN << "call report " << id << " of " << tenantName << " not sent: its file cannot be made";
        return;
    }
    ::close(fd);
    FileRemover remover(path);
    // The tenant is the run's own, never a member a client stored.
    argument.RemoveMember("tenant_id");
    argument.AddMember("tenant_id", rapidjson::Value(tenantName.c_str(), argument.GetAllocator()),
                       argument.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    argument.Accept(w);
    CsvTransfer transfer;
    transfer.kind = kExportKindCallReport;
    transfer.path = path.string();
    transfer.parameters = buffer.GetString();
    // The two stages are timed apart: the query and file are ours, the mail is as fast as
    // the tenant's server takes it.
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    const auto exportStart = Clock::now();
    if (mServices.dao->exportCsv(transfer) != 0) {
        VT_LOG_WARN << "call report " << id << " of " << tenantName << " not sent: the export failed";
        return;
    }
    VT_LOG_INFO << "call report " << id << " of " << tenantName << " written in " << msSince(exportStart) << " ms";
    const auto mailStart = Clock::now();

    auto mailer = smtpCreate();
    mailer->client.setWaitLimit(kMailWaitSeconds);
    const bool sent = smtpSetServer(*mailer, mail.smtp_server, *mailPort,
                                    smtpSecurityTypeFor(mail.smtp_security_type)) == 0 &&
                      smtpSetAccount(*mailer, mail.smtp_username, password, "Vantrel PBX", mail.smtp_reply_addr) ==
                          0 &&
                      smtpSetSubject(*mailer, report.name) == 0 && smtpAddRecipient(*mailer, recipient) == 0 &&
                      smtpAddAttachment(*mailer, path.string()) == 0 && smtpSendMessage(*mailer, "") == 0;
    smtpDestroy(mailer);
    if (sent) {
        VT_LOG_INFO << "call report " << id << " of " << tenantName << " sent in " << msSince(mailStart) << " ms";
    } else {
        VT_LOG_WARN << "call report " << id << " of " << tenantName << " not sent";
    }
}

} // namespace Vantrel
