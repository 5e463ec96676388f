#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/voicemail.grpc.pb.h"

#include <filesystem>
#include <functional>

namespace Vantrel {

/// Client of the voicemail service: tenants' voicemail instances, extensions
/// and greetings, and the greeting upload stream. SIP settings updates carry
/// the system tenant's voicemail account password (decrypted; the caller's
/// value stays when the tenant cannot be read). The service has no tenant
/// calls of the common kind and takes no push.
/// Thread: as CommonRPCClient; uploads run on the worker, one after the other.
class VoiceMailRPCClient final : public ServiceClient<voicemail::VoiceMailRPC> {
public:
    /// Bytes of greeting per stream message.
    static constexpr std::size_t kUploadChunk = 20480;
    /// Deadline of a whole upload stream.
    static constexpr std::chrono::seconds kUploadDeadline{3};

    VoiceMailRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~VoiceMailRPCClient() override { Shutdown(); }

    int SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs) override;
    void SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request) override;

    VT_RPC_SEND(CreateInstance)
    VT_RPC_ASYNC(RetrieveInstance)
    VT_RPC_SEND(UpdateInstance)
    VT_RPC_SEND(DeleteInstance)
    VT_RPC_SEND(DeleteExtension)
    VT_RPC_SEND(DeleteGreeting)

    /// Queues UploadFile on the worker and returns; the outcome is only logged.
    void AsyncUploadFile(std::shared_ptr<voicemail::UploadFileReq> request, std::filesystem::path localPath);
    /// Queues UploadFile on the worker; `onDone` gets its result there (0 when the
    /// server took the whole file), or at once on the caller's thread with -1 when
    /// the client is shut down.
    void AsyncUploadFile(std::shared_ptr<voicemail::UploadFileReq> request, std::filesystem::path localPath,
                         std::function<void(int)> onDone);
    /// Streams the file at `localPath` in chunks of kUploadChunk bytes, each message
    /// repeating the request's header fields with Offset = the chunk's length; the
    /// file is deleted once every chunk was written. 0, or -1 when the file cannot
    /// be read, a write fails or the call fails.
    int UploadFile(const voicemail::UploadFileReq& request, const std::filesystem::path& localPath);

private:
    /// Sets the system tenant's voicemail account password, decrypted, when the
    /// tenant can be read; false (logged) when it cannot be decrypted: no call then.
    [[nodiscard]] bool fillAdminPassword(CS::SipInfoUpdateReq& request) const;
};

} // namespace Vantrel
