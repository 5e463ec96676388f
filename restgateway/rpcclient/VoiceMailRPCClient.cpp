#include "restgateway/rpcclient/VoiceMailRPCClient.hpp"

#include "common/crypto/PasswordCipher.hpp"

#include <fstream>
#include <system_error>
#include <vector>

namespace Vantrel {

bool VoiceMailRPCClient::fillAdminPassword(CS::SipInfoUpdateReq& request) const
{
    TenantAccountPasswords passwords;
    if (!settings().source || settings().source->getTenantPasswords("admin", passwords) != StateRead::Ok)
        return true;
    std::string password;
    if (decryptPassword(passwords.voicemailPassword, password) != PasswordCipherResult::Ok) {
        logFailure(kCallFailed, "voicemail admin password cannot be decrypted; call not made");
        return false;
    }
    request.set_adminpassword(password);
    return true;
}

int VoiceMailRPCClient::SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs)
{
    if (!fillAdminPassword(request)) {
        setInternalServerError(reply);
        return kCallFailed;
    }
    return ServiceClient::SipInfoUpdate(request, reply, timeoutMs);
}

void VoiceMailRPCClient::SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request)
{
    // The request may be shared with the other services' clients: the password goes on a copy.
    auto own = std::make_shared<CS::SipInfoUpdateReq>(*request);
    if (fillAdminPassword(*own))
        ServiceClient::SendSipInfoUpdate(std::move(own));
}

void VoiceMailRPCClient::AsyncUploadFile(std::shared_ptr<voicemail::UploadFileReq> request,
                                         std::filesystem::path localPath)
{
    const auto code = mFrame.post([this, request = std::move(request), localPath = std::move(localPath)] {
        (void)UploadFile(*request, localPath);
    });
    if (code != rpc::RpcCode::Ok)
        logFailure(static_cast<int>(grpc::StatusCode::CANCELLED), "client is shut down");
}

void VoiceMailRPCClient::AsyncUploadFile(std::shared_ptr<voicemail::UploadFileReq> request,
                                         std::filesystem::path localPath, std::function<void(int)> onDone)
{
    auto done = std::make_shared<std::function<void(int)>>(std::move(onDone));
    const auto code = mFrame.post([this, request = std::move(request), localPath = std::move(localPath), done] {
        (*done)(UploadFile(*request, localPath));
    });
    if (code != rpc::RpcCode::Ok) {
        logFailure(static_cast<int>(grpc::StatusCode::CANCELLED), "client is shut down");
        (*done)(kCallFailed);
    }
}

int VoiceMailRPCClient::UploadFile(const voicemail::UploadFileReq& request, const std::filesystem::path& localPath)
{
    std::ifstream file(localPath, std::ios::binary);
    if (!file || !mStub)
        return kCallFailed;

    voicemail::UploadFileReq message(request);
    message.set_sessionkey(std::string());
    CS::ServerRep reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kUploadDeadline);
    auto writer = mStub->UploadFile(&context, &reply);

    // Read piece by piece: a greeting of any size streams without being held whole.
    std::vector<char> chunk(kUploadChunk);
    while (file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto count = file.gcount();
        if (count <= 0)
            break;
        message.set_data(chunk.data(), static_cast<std::size_t>(count));
        message.set_offset(count);
        if (!writer->Write(message)) {
            context.TryCancel();
            (void)writer->Finish();
            return kCallFailed;
        }
    }
    if (file.bad()) {
        context.TryCancel();
        (void)writer->Finish();
        return kCallFailed;
    }
    file.close();
    std::error_code ignored;
    std::filesystem::remove(localPath, ignored);

    writer->WritesDone();
    const grpc::Status status = writer->Finish();
    if (!status.ok()) {
        logFailure(static_cast<int>(status.error_code()), status.error_message());
        setInternalServerError(reply);
        return kCallFailed;
    }
    return kCallOk;
}

} // namespace Vantrel
