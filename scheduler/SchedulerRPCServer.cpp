/*
 * Exposes the Scheduler over gRPC with TLS. Each handler first checks the caller's address, then
 * passes the request to the Scheduler and writes the result into the reply. Refusals and errors
 * also travel with grpc::Status::OK, so a client must read the retcode to learn the outcome.
 * Handlers may run on several threads at once and rely on the Scheduler's own locking. The
 * Scheduler can't be copied, so the caller's object is used and must outlive this server.
 */
#include "scheduler/SchedulerRPCServer.hpp"

#include "common/log/Logger.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <algorithm>
#include <cstdio>

namespace Vantrel::scheduler {

namespace {

// The largest page any list of the system hands out; a size of 0 or above it means this one.
constexpr std::size_t kMaxPageSize = 100;

constexpr const char* kOk = "OK";

// StoreInvalid and StoreUnwritable, which belong to init, share the default text with
// InternalError. Ok never gets here, since answer() handles it first.
const char* codeText(SchedulerCode code)
{
    switch (code) {
    case SchedulerCode::ParameterIncorrect: return "Parameter incorrect";
    case SchedulerCode::AlreadyExists: return "Already exists";
    default: return "Internal server error";
    }
}

// A template because the reply messages are separate types that share just these two setters.
// Success carries the plain text "OK", any other code an error object: 1040001 goes out with
// "Parameter incorrect".
template <typename Reply>
void answer(Reply* reply, SchedulerCode code)
{
    reply->set_retcode(static_cast<std::uint32_t>(code));
    reply->set_description(code == SchedulerCode::Ok ? kOk
                                                    : rpc::replycode::errorObject(static_cast<std::uint32_t>(code),
                                                                                  codeText(code)));
}

// Sets the code and description only; handlers return right after it, so the reply's other fields
// keep their defaults and reveal nothing about the backups.
template <typename Reply>
void refuse(Reply* reply)
{
    reply->set_retcode(rpc::replycode::kPermissionDenied);
    reply->set_description(rpc::replycode::errorObject(rpc::replycode::kPermissionDenied, "Permission denied"));
}

// The values are matched to BackupParts by position, so their order must follow that type;
// UpdateBackupPlan repeats the same order.
BackupParts partsOf(const BackupReq& request)
{
    return {request.includephonesystemcore(),   request.includesystemprompts(),
            request.includevoicemails(),        request.includerecordings(),
            request.includecallhistoryrecords(), request.includephoneprovisionandfirmwarefiles()};
}

} // namespace

SchedulerRPCServer::SchedulerRPCServer(Scheduler& scheduler, std::vector<rpc::PeerAddress> hostAddresses)
    : mScheduler(scheduler), mCallers(std::move(hostAddresses))
{
}

// Stops the server before the members go, since running handlers still use them.
SchedulerRPCServer::~SchedulerRPCServer()
{
    shutdown();
}

rpc::RpcCode SchedulerRPCServer::start(const std::string& host, int port, const std::filesystem::path& certificateFolder)
{
    grpc::ServerBuilder builder;
    // The port is simply appended, so an IPv6 host must come in brackets: "[::]" and 6460 give
    // "[::]:6460".
    const std::string address = host + ":" + std::to_string(port);
    if (const auto code = rpc::TlsCredentials::addListeningPort(builder, address, certificateFolder, &mPort);
        code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed. (" << rpc::toString(code) << ")";
        return code;
    }
    // Must come before the server is built. gRPC keeps only the pointer, so this object has to
    // live until shutdown() has ended.
    builder.RegisterService(this);
    if (const auto code = rpc::TlsCredentials::start(builder, mPort, mServer); code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed. (" << rpc::toString(code) << ")";
        return code;
    }
    VT_LOG_INFO << "RPC server started success. Now listen on:" << host << ":" << mPort << ".";
    return rpc::RpcCode::Ok;
}

void SchedulerRPCServer::shutdown()
{
    // The check makes a repeated call harmless, as when the destructor follows an explicit
    // shutdown, and covers a server that never started. Shutdown() ends the accepting of calls and
    // Wait() returns once the running ones are done, so no handler is active when the server is
    // destroyed.
    if (mServer) {
        mServer->Shutdown();
        mServer->Wait();
        mServer.reset();
    }
}

bool SchedulerRPCServer::allowed(grpc::ServerContext* context) const
{
    return mCallers.isAllowed(context->peer());
}

// Always eight decimals: 1.5 becomes "1.50000000". The largest float needs 39 digits before the
// point, so 64 characters are enough.
std::string SchedulerRPCServer::fileSizeText(float mebibytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.8f", static_cast<double>(mebibytes));
    return text;
}

grpc::Status SchedulerRPCServer::Ping(grpc::ServerContext* context, const CommonServer::PingReq*,
                                      CommonServer::PingRep* reply)
{
    if (!allowed(context)) {
        // Ping has a refusal code of its own instead of the one refuse() sends.
        reply->set_retcode(rpc::replycode::kAppPingRefused);
        reply->set_isstarted(false);
        return grpc::Status::OK;
    }
    reply->set_retcode(0);
    reply->set_isstarted(true);
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::Status(grpc::ServerContext* context, const StatusReq*, StatusRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // The status is an atomic, so frequent polling never waits for the Scheduler's mutex.
    reply->set_status(statusText(mScheduler.status()));
    answer(reply, SchedulerCode::Ok);
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::Backup(grpc::ServerContext* context, const BackupReq* request,
                                        CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // Ok means the backup was queued, not that it is finished; progress shows in Status.
    answer(reply, mScheduler.backup({request->backupfilename(), partsOf(*request)}));
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::ListBackupFiles(grpc::ServerContext* context, const ListBackupFilesReq* request,
                                                 ListBackupFilesRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // Echoed as asked, even where another size is applied below: a request for 500 gets 500 back
    // while its pages hold 100.
    reply->set_pagination(request->pagination());
    reply->set_pagesize(request->pagesize());
    reply->set_sortby(request->sortby());
    // A copy of the list, taken anew for each call, so entries can shift between pages when a job
    // changes the list in between.
    const auto records = mScheduler.listBackupFiles();
    // Pages count from 1, as in every other list of the system; page 0 and pages past the
    // end are empty rather than refused, so a caller stepping through pages just stops.
    const std::size_t size =
        (request->pagesize() == 0 || request->pagesize() > kMaxPageSize) ? kMaxPageSize : request->pagesize();
    // Rounds up: 250 records at 100 a page give (250 + 99) / 100 = 3, and an empty list gives 0.
    reply->set_pagecount(static_cast<std::uint32_t>((records.size() + size - 1) / size));
    const std::size_t page = request->pagination();
    // Page 0 is handled apart because page - 1 would wrap around in unsigned arithmetic. With 250
    // records at 100 a page, page 3 covers 200 to 249, while page 9 starts at min(250, 800) = 250
    // and is empty.
    const std::size_t first = page == 0 ? records.size() : std::min(records.size(), (page - 1) * size);
    const std::size_t last = std::min(records.size(), first + size);
    for (std::size_t i = first; i < last; ++i) {
        const auto& record = records[i];
        auto* file = reply->add_backupfiles();
        file->set_filename(record.filename);
        file->set_filesize(fileSizeText(record.fileSize));
        file->set_fileversion(record.fileVersion);
        file->set_filetime(record.backupTime);
    }
    answer(reply, SchedulerCode::Ok);
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::DeleteBackupFile(grpc::ServerContext* context, const DeleteBackupFileReq* request,
                                                  CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    answer(reply, mScheduler.deleteBackupFile(request->backupfilename()));
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::RetrieveBackupPlan(grpc::ServerContext* context, const RetrieveBackupPlanReq*,
                                                    RetrieveBackupPlanRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    const auto plan = mScheduler.backupPlan();
    reply->set_enabled(plan.enabled);
    reply->set_includephonesystemcore(plan.parts.phoneSystemCore);
    reply->set_includesystemprompts(plan.parts.systemPrompts);
    reply->set_includevoicemails(plan.parts.voicemails);
    reply->set_includerecordings(plan.parts.recordings);
    reply->set_includecallhistoryrecords(plan.parts.callHistoryRecords);
    reply->set_includephoneprovisionandfirmwarefiles(plan.parts.phoneProvisionAndFirmwareFiles);
    // A non-empty daily time marks a daily plan, and the weekly fields then stay unset in the
    // reply.
    if (!plan.dailyTime.empty()) {
        reply->set_dailyattime(plan.dailyTime);
    } else {
        reply->set_weeklyattime(plan.weeklyTime);
        reply->set_weeklyatday(plan.weeklyDay);
    }
    answer(reply, SchedulerCode::Ok);
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::UpdateBackupPlan(grpc::ServerContext* context, const UpdateBackupPlanReq* request,
                                                  CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    BackupPlan plan;
    plan.enabled = request->enabled();
    plan.parts = {request->includephonesystemcore(),   request->includesystemprompts(),
                  request->includevoicemails(),        request->includerecordings(),
                  request->includecallhistoryrecords(), request->includephoneprovisionandfirmwarefiles()};
    // A request that carries both kinds of time becomes a daily plan; its weekly fields are
    // ignored.
    if (!request->dailyattime().empty()) {
        plan.dailyTime = request->dailyattime();
    } else {
        // Emptied explicitly so that no initial daily time can make this weekly plan read as a
        // daily one.
        plan.dailyTime.clear();
        plan.weeklyTime = request->weeklyattime();
        plan.weeklyDay = request->weeklyatday();
    }
    // Times and day are passed on as received; the Scheduler answers an unusable plan with
    // ParameterIncorrect.
    answer(reply, mScheduler.updateBackupPlan(plan));
    return grpc::Status::OK;
}

grpc::Status SchedulerRPCServer::Restore(grpc::ServerContext* context, const RestoreReq* request,
                                         CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // As with Backup, Ok only confirms queuing; a name that isn't listed is refused at once.
    answer(reply, mScheduler.restore(request->backupfilename()));
    return grpc::Status::OK;
}

} // namespace Vantrel::scheduler
