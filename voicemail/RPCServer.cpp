/*
 * Serves the voicemail's gRPC interface: run opens the TLS port and registers the service, and
 * gRPC then calls the handlers on its own threads, possibly several at once, until stop. A handler
 * first asks allowed whether the peer is admitted, then hands the request to the instance manager
 * or works on the mailbox folders. The outcome travels in the reply's retcode, while the gRPC
 * status is OK even for a refusal. Greeting uploads come as a stream, which writeGreeting puts in
 * place only when it has arrived whole.
 */
#include "voicemail/RPCServer.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "voicemail/GreetingWriter.hpp"
#include "voicemail/InstanceSettings.hpp"

namespace Vantrel::voicemail {

namespace {

// For an admitted request that could not be carried out or names an unusable path; a caller that
// is not admitted gets kPermissionDenied instead.
constexpr std::uint32_t kFailed = 501;

void answer(CommonServer::ServerRep* reply, std::uint32_t code = rpc::replycode::kOk)
{
    reply->set_retcode(code);
    reply->set_description(code == rpc::replycode::kOk ? "OK" : "ERROR");
}

// A template because the reply types share no base with these setters: it serves ServerRep,
// ServerStatusShowRep and RetrieveInstanceRep alike.
template <typename Reply>
void refuse(Reply* reply)
{
    reply->set_retcode(rpc::replycode::kPermissionDenied);
    reply->set_description(rpc::replycode::errorObject(rpc::replycode::kPermissionDenied, "Permission denied"));
}

/// Writes the greeting stream of `reader` whose first piece is `first`: 0 when the
/// whole stream is in place under the greeting's name, 501 when it is not or when its
/// pieces carry no bytes at all (the old greeting, if any, is then as it was). The
/// folders are made and the file put in place only while the tenant's deletion is not
/// asked for, so that an upload never makes a deleted tenant's folder again.
std::uint32_t writeGreeting(const MailboxStore& store, TenantFolderGuard& folders, grpc::ServerContext* context,
                            grpc::ServerReader<UploadFileReq>* reader, UploadFileReq& piece)
{
    // Copies, not references: the read loop below reuses piece for the later messages, which would
    // change the names halfway through the upload.
    const std::string tenant = piece.tenantid();
    const std::string extension = piece.extensionnumber();
    const std::string file = piece.filename();
    // Checked before the first path is built, so a bad name makes no folder.
    if (!MailboxStore::isPathComponent(tenant) || !MailboxStore::isPathComponent(extension) ||
        !MailboxStore::isPathComponent(file)) {
        return kFailed;
    }
    GreetingWriter writer;
    std::error_code error;
    bool madeFolder = false;
    auto opened = GreetingResult::Failed;
    // This first change covers only making the folder and opening the file. The pieces are
    // received outside it, which is why the commit needs a second change with its own look at the
    // deletion.
    const auto begun = folders.change(tenant, [&] {
        madeFolder = ensureDirectory(store.greetingsFolder(tenant, extension), &error);
        if (madeFolder) {
            opened = writer.open(store.greetingFile(tenant, extension, file));
        }
    });
    // Must be tested first: for a deleted tenant madeFolder and opened still hold their failure
    // values, and the log would blame the disk.
    if (begun == FolderChange::TenantDeleted) {
        VT_LOG_WARN << "Upload greeting refused: tenant " << tenant << " is deleted.";
        return kFailed;
    }
    if (!madeFolder) {
        VT_LOG_ERROR << "Upload greeting failed: cannot make its folder: " << error.message();
        return kFailed;
    }
    if (opened != GreetingResult::Ok) {
        VT_LOG_ERROR << "Upload greeting failed: cannot open a file for " << file << ".";
        return kFailed;
    }
    // Later pieces name the file too; only the first piece's names count.
    do {
        // Refers into piece, so it is valid only until the next Read.
        const auto& data = piece.data();
        // A count outside the piece would leave bytes out of the file or read past the piece.
        if (piece.offset() < 0 || piece.offset() > static_cast<std::int64_t>(data.size())) {
            VT_LOG_ERROR << "Upload greeting failed: a piece's byte count " << piece.offset()
                         << " is not within its " << data.size() << " bytes.";
            return kFailed;
        }
        // The offset field is used as the number of bytes to take from the start of this piece,
        // not as a position in the file. A piece of 1000 bytes with offset 600 adds its first 600,
        // 1000 adds them all, 0 adds none, and 1001 ends the upload with 501.
        const auto count = static_cast<std::size_t>(piece.offset());
        if (writer.append(data.data(), count) != GreetingResult::Ok) {
            VT_LOG_ERROR << "Upload greeting failed: write of " << file << " failed.";
            return kFailed;
        }
    } while (reader->Read(&piece));
    // A client that went away ends the stream like a finished one: only the context
    // tells them apart, and a cut-off upload must not replace the greeting.
    if (context->IsCancelled()) {
        VT_LOG_WARN << "Upload greeting cut off by the client: " << file << " is left as it was.";
        return kFailed;
    }
    // Pieces that carry no bytes would make a silent greeting in place of the one played.
    if (writer.written() == 0) {
        VT_LOG_ERROR << "Upload greeting refused: the pieces of " << file
                     << " carry no audio; the greeting is left as it was.";
        return kFailed;
    }
    // The tenant may have been deleted while the pieces came: its folder is gone then,
    // and the file must not be put back into it.
    auto committed = GreetingResult::Failed;
    // The last step on purpose: every earlier return leaves without a commit, and that is what
    // keeps the old greeting in place.
    if (folders.change(tenant, [&] { committed = writer.commit(); }) == FolderChange::TenantDeleted) {
        VT_LOG_WARN << "Upload greeting refused: tenant " << tenant << " was deleted during the upload.";
        return kFailed;
    }
    if (committed != GreetingResult::Ok) {
        VT_LOG_ERROR << "Upload greeting failed: " << file << " cannot be put in place.";
        return kFailed;
    }
    return rpc::replycode::kOk;
}

} // namespace

// A given address list, even an empty one, takes the place of the host's own addresses. The PBX
// addresses from the configuration are set in both cases.
RPCServer::RPCServer(const ServerConfig& config, InstanceMgr& manager,
                     std::optional<std::vector<rpc::PeerAddress>> hostAddresses)
    : mConfig(config),
      mManager(manager),
      mCallers(hostAddresses ? std::move(*hostAddresses) : rpc::AllowedCallers::hostAddresses())
{
    mCallers.setPbxAddresses(mConfig.pbxIpv4, mConfig.pbxIpv6);
}

RPCServer::~RPCServer()
{
    // Ends the running handlers while mManager and mCallers can still be used; left to member
    // destruction, a handler could outlive what it reads.
    stop();
}

bool RPCServer::run()
{
    grpc::ServerBuilder builder;
    const std::string address = mConfig.rpcHost + ":" + std::to_string(mConfig.rpcPort);
    if (const auto code = rpc::TlsCredentials::addListeningPort(builder, address, mConfig.certificateFolder, &mPort);
        code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed. (" << rpc::toString(code) << ")";
        return false;
    }
    // gRPC keeps only the pointer, so this object must outlive the server, and the service must be
    // registered before the start.
    builder.RegisterService(this);
    if (const auto code = rpc::TlsCredentials::start(builder, mPort, mServer); code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed. (" << rpc::toString(code) << ")";
        return false;
    }
    // Logs mPort, which both helpers were given, rather than the configured port.
    VT_LOG_INFO << "RPC server started success. Now listen on:" << mConfig.rpcHost << ":" << mPort << ".";
    return true;
}

void RPCServer::stop()
{
    // The reset makes a second call do nothing, so the destructor may follow an explicit stop.
    // Shutdown without a deadline waits for running handlers, so a handler must never call this:
    // it would wait for itself.
    if (mServer) {
        mServer->Shutdown();
        mServer->Wait();
        mServer.reset();
    }
}

bool RPCServer::allowed(grpc::ServerContext* context)
{
    if (mCallers.isAllowed(context->peer())) {
        return true;
    }
    // The PBX's address may have changed since the start: look once more before refusing.
    std::string ipv4;
    std::string ipv6;
    // An address changed in the ini file is thus admitted without a restart, and stays set for
    // later calls, which then pass the first check. When nothing could be read, the earlier
    // addresses stay in force. The file is read only for peers that fail the first check.
    if (readPbxAddresses(mConfig.iniPath, ipv4, ipv6)) {
        mCallers.setPbxAddresses(ipv4, ipv6);
    }
    if (mCallers.isAllowed(context->peer())) {
        return true;
    }
    VT_LOG_WARN << "RPC call refused from " << context->peer() << ".";
    return false;
}

grpc::Status RPCServer::Ping(grpc::ServerContext* context, const CommonServer::PingReq*,
                             CommonServer::PingRep* reply)
{
    if (!allowed(context)) {
        // Only the code is set here, so refuse, which also writes a description, is not used.
        reply->set_retcode(static_cast<std::int32_t>(rpc::replycode::kPermissionDenied));
        return grpc::Status::OK;
    }
    reply->set_retcode(0);
    // An answered ping shows that the RPC side is up; this flag tells separately whether the core
    // runs.
    reply->set_isstarted(mManager.coreRunning.load());
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRestart(grpc::ServerContext* context, const CommonServer::ServerRestartReq*,
                                      CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // The OK that follows says that the manager's call returned; no result of the restart goes
    // into the reply. Stop and start answer the same way.
    mManager.restartService();
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStop(grpc::ServerContext* context, const CommonServer::ServerStopReq*,
                                   CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // Goes to the manager and not to RPCServer::stop, which would wait for this very handler to
    // end.
    mManager.stopService();
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStart(grpc::ServerContext* context, const CommonServer::ServerStartReq*,
                                    CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    mManager.startService();
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStatusShow(grpc::ServerContext* context, const CommonServer::ServerStatusShowReq*,
                                         CommonServer::ServerStatusShowRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    reply->set_retcode(0);
    reply->set_description("OK");
    reply->set_isstarted(mManager.coreRunning.load());
    return grpc::Status::OK;
}

grpc::Status RPCServer::CreateInstance(grpc::ServerContext* context, const CreateInstanceReq* request,
                                       CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // The account password stays the record's default: the gateway sends none here.
    mManager.createInstance(tenantOfInstanceRequest(request->tenantid(), request->isenabled(), request->domain(),
                                                    request->extensionnumber(), request->mailminvalidseconds(),
                                                    request->mailmaxretaindays()));
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::RetrieveInstance(grpc::ServerContext* context, const RetrieveInstanceReq* request,
                                         RetrieveInstanceRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // Set before the name check, so the failure reply carries the tenant id too.
    reply->set_tenantid(request->tenantid());
    // With ".." the folder measured would be the root's parent, not a tenant's.
    if (!MailboxStore::isPathComponent(request->tenantid())) {
        reply->set_retcode(kFailed);
        reply->set_description("ERROR");
        reply->set_usage(0);
        return grpc::Status::OK;
    }
    // A tenant without a folder gives usage 0 with an OK code; usage 0 with 501 means that the
    // name was not usable.
    reply->set_usage(mManager.store().tenantUsageMiB(request->tenantid()));
    reply->set_retcode(0);
    reply->set_description("OK");
    return grpc::Status::OK;
}

grpc::Status RPCServer::UpdateInstance(grpc::ServerContext* context, const UpdateInstanceReq* request,
                                       CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    auto tenant = tenantOfInstanceRequest(request->tenantid(), request->isenabled(), request->domain(),
                                          request->extensionnumber(), request->mailminvalidseconds(),
                                          request->mailmaxretaindays());
    // The shared conversion takes no password, so it is added here, the one difference from the
    // record built in CreateInstance. The assignment is unconditional: an empty password in the
    // request replaces the record's default as well.
    tenant.voicemail.vm_password = request->extensionpassword();
    mManager.updateInstance(request->tenantid(), tenant);
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::DeleteInstance(grpc::ServerContext* context, const DeleteInstanceReq* request,
                                       CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    mManager.deleteInstance(request->tenantid());
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::DeleteExtension(grpc::ServerContext* context, const DeleteExtensionReq* request,
                                        CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // The check guards a whole tree: an extension of "." or "" would make the path the tenant's
    // own folder, and the removal below would take every mailbox in it.
    if (!MailboxStore::isPathComponent(request->tenantid()) ||
        !MailboxStore::isPathComponent(request->extensionnumber())) {
        answer(reply, kFailed);
        return grpc::Status::OK;
    }
    // Removed before the answer: the gateway destroys the extension's records next and
    // must not find its messages and greetings afterwards.
    std::error_code error;
    if (!removeDirectoryTree(mManager.store().extensionFolder(request->tenantid(), request->extensionnumber()),
                             &error)) {
        // The caller learns only the 501; the reason from the file system goes to the log.
        VT_LOG_ERROR << "Delete extension mailbox failed: " << error.message();
        answer(reply, kFailed);
        return grpc::Status::OK;
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                                      CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    // The admitted callers are not touched here: allowed takes the PBX addresses from the ini
    // file, not from this request.
    mManager.updateSipInfo(request->pbxip(), request->protocol(), request->port(), request->tenantid(),
                           request->domain());
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::UploadFile(grpc::ServerContext* context, grpc::ServerReader<UploadFileReq>* reader,
                                   CommonServer::ServerRep* reply)
{
    // Decided before the first Read, so no piece of a refused caller is looked at.
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    UploadFileReq first;
    if (!reader->Read(&first)) {
        answer(reply); // an empty stream makes nothing
        return grpc::Status::OK;
    }
    // first is handed over as a mutable buffer: writeGreeting takes the names and bytes from it,
    // then reads the later pieces into it, so its content must not be used afterwards.
    answer(reply, writeGreeting(mManager.store(), mManager.tenantFolders(), context, reader, first));
    return grpc::Status::OK;
}

grpc::Status RPCServer::DeleteGreeting(grpc::ServerContext* context, const DeleteGreetingReq* request,
                                       CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        refuse(reply);
        return grpc::Status::OK;
    }
    if (!MailboxStore::isPathComponent(request->tenantid()) ||
        !MailboxStore::isPathComponent(request->extensionnumber()) ||
        !MailboxStore::isPathComponent(request->filename())) {
        answer(reply, kFailed);
        return grpc::Status::OK;
    }
    // No result is taken from this call, so the reply is OK once it returns; 501 here stands only
    // for an unusable name.
    mManager.deleteGreeting(request->tenantid(), request->extensionnumber(), request->filename());
    answer(reply);
    return grpc::Status::OK;
}

} // namespace Vantrel::voicemail
