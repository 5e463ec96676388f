#pragma once

#include "restgateway/rpcclient/RPCClient.hpp"
#include "rpc/testing/LoopbackServers.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Vantrel::rpcclient::tests {

using rpc::tests::kTestHost;
using rpc::tests::RunningServer;
using rpc::tests::startServer;
using rpc::tests::TestIdentity;

using Vantrel::test::waitFor;

/// waitFor under the name the gateway's end-to-end tests use.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return waitFor(condition, limit);
}

/// One request a test server received.
struct Received {
    std::string method;
    std::string typeName;
    std::string bytes;
};

/// State shared by the recording services: what arrived and how to answer
/// (a default RetCode and Description, a scripted reply and a delay per method,
/// failing methods, and whether Ping reports the service started and its life id).
/// Thread: guarded by mMutex (gRPC handler threads and the test thread).
class Recording {
public:
    void add(const std::string& method, const google::protobuf::Message& request)
    {
        {
            std::lock_guard lock(mMutex);
            mReceived.push_back({method, request.GetTypeName(), request.SerializeAsString()});
        }
        test::processWakeup().notify();
    }
    [[nodiscard]] std::vector<Received> received() const
    {
        std::lock_guard lock(mMutex);
        return mReceived;
    }
    [[nodiscard]] int count(const std::string& method) const
    {
        std::lock_guard lock(mMutex);
        int n = 0;
        for (const auto& r : mReceived)
            n += r.method == method ? 1 : 0;
        return n;
    }
    /// The requests that arrived besides the keep-alive Pings, which come at any time.
    [[nodiscard]] std::size_t countBesidesPing() const
    {
        std::lock_guard lock(mMutex);
        std::size_t n = 0;
        for (const auto& r : mReceived)
            n += r.method == "Ping" ? 0 : 1;
        return n;
    }
    /// The last request of `method`, parsed into `out`; false when none arrived.
    bool last(const std::string& method, google::protobuf::Message& out) const
    {
        std::lock_guard lock(mMutex);
        for (auto it = mReceived.rbegin(); it != mReceived.rend(); ++it) {
            if (it->method == method)
                return out.ParseFromString(it->bytes);
        }
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mReceived.clear();
    }

    /// Reply of every non-Ping method: RetCode and Description where the reply has them.
    std::atomic<std::uint32_t> retCode{0};
    std::string description; // set before calls start
    std::atomic<bool> started{true};
    /// The life id Ping answers with: a new value is a service started anew.
    std::atomic<std::int32_t> lifeId{0};
    /// Methods answered with a failed status instead of a reply.
    std::set<std::string> failing; // set before calls start
    /// The same while calls run.
    void setFailing(const std::string& method, bool fail)
    {
        std::lock_guard lock(mMutex);
        if (fail)
            mFailing.insert(method);
        else
            mFailing.erase(method);
    }
    [[nodiscard]] bool fails(const std::string& method) const
    {
        std::lock_guard lock(mMutex);
        return failing.contains(method) || mFailing.contains(method);
    }

    void fillReply(google::protobuf::Message& reply) const
    {
        const auto* d = reply.GetDescriptor();
        const auto* r = reply.GetReflection();
        if (const auto* f = d->FindFieldByName("RetCode");
            f != nullptr && f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT32)
            r->SetUInt32(&reply, f, retCode.load());
        if (const auto* f = d->FindFieldByName("Description"); f != nullptr)
            r->SetString(&reply, f, description);
    }

    /// The reply of `method` from now on: the default fill, then `reply` merged over it.
    void script(const std::string& method, const google::protobuf::Message& reply)
    {
        std::lock_guard lock(mMutex);
        mScripted[method] = reply.SerializeAsString();
    }
    /// Each later call of `method` waits this long before it answers (a slow or
    /// stalled service); zero removes the delay.
    void delay(const std::string& method, std::chrono::milliseconds wait)
    {
        std::lock_guard lock(mMutex);
        mDelays[method] = wait;
        mReleased = false;
    }
    /// Ends every running and later delay at once (the server is going down).
    void releaseDelays()
    {
        {
            std::lock_guard lock(mMutex);
            mReleased = true;
            mDelays.clear();
        }
        mWake.notify_all();
    }
    void clearScripts()
    {
        std::lock_guard lock(mMutex);
        mScripted.clear();
        mDelays.clear();
        mFailing.clear();
    }

    /// The default fill, the scripted reply of `method` over it, after its delay.
    void answer(const std::string& method, google::protobuf::Message& reply)
    {
        fillReply(reply);
        std::unique_lock lock(mMutex);
        if (const auto it = mScripted.find(method); it != mScripted.end()) {
            google::protobuf::Message* scripted = reply.New();
            if (scripted->ParseFromString(it->second))
                reply.MergeFrom(*scripted);
            delete scripted;
        }
        if (const auto it = mDelays.find(method); it != mDelays.end() && it->second.count() > 0) {
            // The scripted latency of the peer itself, not a wait for an event.
            (void)mWake.wait_for(lock, it->second, [this] { return mReleased; });
        }
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::vector<Received> mReceived;
    std::map<std::string, std::string> mScripted;
    std::map<std::string, std::chrono::milliseconds> mDelays;
    std::set<std::string> mFailing;
    bool mReleased = false;
};

/// A real service of one of our schemas that records each request and answers
/// as its Recording says; Ping answers isStarted as configured.
template <class Svc>
class Recorder : public Svc::Service {
public:
    explicit Recorder(Recording& recording) : mRecording(recording) {}

    grpc::Status Ping(grpc::ServerContext*, const CS::PingReq* request, CS::PingRep* reply) override
    {
        mRecording.add("Ping", *request);
        reply->set_isstarted(mRecording.started.load());
        reply->set_life_id(mRecording.lifeId.load());
        return grpc::Status::OK;
    }

protected:
    grpc::Status record(const char* method, const google::protobuf::Message& request,
                        google::protobuf::Message& reply)
    {
        mRecording.add(method, request);
        if (mRecording.fails(method))
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "refused by the test");
        mRecording.answer(method, reply);
        return grpc::Status::OK;
    }

    Recording& mRecording;
};

#define VT_RECORD(Rpc)                                                                                                 \
    grpc::Status Rpc(grpc::ServerContext*, const ::Vantrel::RequestOf<decltype(&Stub::Rpc)>* request,                  \
                     ::Vantrel::ReplyOf<decltype(&Stub::Rpc)>* reply) override                                         \
    {                                                                                                                  \
        return record(#Rpc, *request, *reply);                                                                         \
    }

#define VT_RECORD_COMMON                                                                                               \
    VT_RECORD(ServerRestart)                                                                                           \
    VT_RECORD(ServerStop)                                                                                              \
    VT_RECORD(ServerStart)                                                                                             \
    VT_RECORD(ServerStatusShow)

struct PbxRecorder final : Recorder<pbxserver::PBXServerRPC> {
    using Recorder::Recorder;
    using Stub = pbxserver::PBXServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(ConnectSuccess)
    VT_RECORD(CreateTenant)
    VT_RECORD(DestroyTenant)
    VT_RECORD(UpdateTenant)
    VT_RECORD(DomainUpdate)
    VT_RECORD(TransportsCreate)
    VT_RECORD(TransportsDestroy)
    VT_RECORD(ProvidersCreate)
    VT_RECORD(ProvidersUpdate)
    VT_RECORD(ProvidersDestroy)
    VT_RECORD(ProvidersImport)
    VT_RECORD(ProvidersList)
    VT_RECORD(CallQueueCreate)
    VT_RECORD(CallQueueUpdate)
    VT_RECORD(CallQueueDestroy)
    VT_RECORD(RingGroupsCreate)
    VT_RECORD(RingGroupsUpdate)
    VT_RECORD(RingGroupsDestroy)
    VT_RECORD(RingGroupsImport)
    VT_RECORD(CallSessionCreate)
    VT_RECORD(CallSessionDestroy)
    VT_RECORD(CallSessionList)
    VT_RECORD(SettingUpdate)
    VT_RECORD(SettingPbxModeIpUpdate)
    VT_RECORD(ConferenceServerRoomList)
    VT_RECORD(MediaServerCreate)
    VT_RECORD(MediaServerUpdate)
    VT_RECORD(MediaServerList)
    VT_RECORD(MediaServerDestroy)
    VT_RECORD(SystemSummaryList)
    VT_RECORD(ExtensionList)
    VT_RECORD(ExtensionSearch)
    VT_RECORD(SystemExtensionList)
    VT_RECORD(CallQueueList)
    VT_RECORD(VirtualReceptionistList)
    VT_RECORD(OutBoundParameterUpdate)
    VT_RECORD(InBoundParameterUpdate)
    VT_RECORD(BillingCreate)
    VT_RECORD(BillingDestroy)
    VT_RECORD(BillingUpdate)
    VT_RECORD(BillingImport)
};

struct MediaRecorder final : Recorder<mediaserver::MediaServerRPC> {
    using Recorder::Recorder;
    using Stub = mediaserver::MediaServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(ServerCreate)
    VT_RECORD(ServerShow)
    VT_RECORD(ServerUpdate)
    VT_RECORD(ServerDestroy)
    VT_RECORD(KeepAlive)
    VT_RECORD(Allocate)
    VT_RECORD(Release)
    VT_RECORD(DeadSessions)
    VT_RECORD(SendFirstPacket)
};

struct ConferenceRecorder final : Recorder<conferenceserver::ConferenceServerRPC> {
    using Recorder::Recorder;
    using Stub = conferenceserver::ConferenceServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(SyncAllInfo)
    VT_RECORD(CreateTenant)
    VT_RECORD(DestroyTenant)
    VT_RECORD(ServerCreate)
    VT_RECORD(ServerRetrieve)
    VT_RECORD(ServerUpdate)
    VT_RECORD(ServerDestroy)
    VT_RECORD(ServerRoomCreate)
    VT_RECORD(ServerRoomRetrieve)
    VT_RECORD(ServerRoomUpdate)
    VT_RECORD(ServerRoomDestroy)
    VT_RECORD(ServerRoomParticipantsList)
    VT_RECORD(ServerRoomParticipantsUpate)
    VT_RECORD(ServerRoomMainScreenUpate)
    VT_RECORD(ServerRoomExtensionInviteStatus)
    VT_RECORD(ServerRoomExtensionVolume)
    VT_RECORD(SipInfoUpdate)
};

struct CallQueueRecorder final : Recorder<callqueueserver::CallQueueServerRPC> {
    using Recorder::Recorder;
    using Stub = callqueueserver::CallQueueServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(SyncAllInfo)
    VT_RECORD(CreateTenant)
    VT_RECORD(DestroyTenant)
    VT_RECORD(ServerCreate)
    VT_RECORD(ServerRetrieve)
    VT_RECORD(ServerUpdate)
    VT_RECORD(ServerDestroy)
    VT_RECORD(ServerWaitList)
    VT_RECORD(SipInfoUpdate)
};

struct MohRecorder final : Recorder<mohserver::MOHServerRPC> {
    using Recorder::Recorder;
    using Stub = mohserver::MOHServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(SyncAllInfo)
    VT_RECORD(CreateTenant)
    VT_RECORD(DestroyTenant)
    VT_RECORD(ServerCreates)
    VT_RECORD(ServerRetrieve)
    VT_RECORD(ServerUpdate)
    VT_RECORD(SipInfoUpdate)
};

struct ReceptionistRecorder final : Recorder<virtualreceptionistserver::VirtualReceptionistServerRPC> {
    using Recorder::Recorder;
    using Stub = virtualreceptionistserver::VirtualReceptionistServerRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(SyncAllInfo)
    VT_RECORD(CreateTenant)
    VT_RECORD(DestroyTenant)
    VT_RECORD(ServerCreate)
    VT_RECORD(ServerRetrieve)
    VT_RECORD(ServerUpdate)
    VT_RECORD(ServerDestroy)
    VT_RECORD(ServerURLActionCreate)
    VT_RECORD(ServerURLActionRetrieve)
    VT_RECORD(ServerURLActionUpdate)
    VT_RECORD(ServerURLActionList)
    VT_RECORD(ServerURLActionDestroy)
    VT_RECORD(SipInfoUpdate)
};

struct VoiceMailRecorder final : Recorder<voicemail::VoiceMailRPC> {
    using Recorder::Recorder;
    using Stub = voicemail::VoiceMailRPC::Stub;
    VT_RECORD_COMMON
    VT_RECORD(CreateInstance)
    VT_RECORD(RetrieveInstance)
    VT_RECORD(UpdateInstance)
    VT_RECORD(DeleteInstance)
    VT_RECORD(DeleteExtension)
    VT_RECORD(SipInfoUpdate)
    VT_RECORD(DeleteGreeting)

    grpc::Status UploadFile(grpc::ServerContext*, grpc::ServerReader<voicemail::UploadFileReq>* reader,
                            CS::ServerRep* reply) override
    {
        voicemail::UploadFileReq message;
        while (reader->Read(&message))
            mRecording.add("UploadFile", message);
        if (mRecording.fails("UploadFile"))
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "refused by the test");
        mRecording.answer("UploadFile", *reply);
        return grpc::Status::OK;
    }
};

struct SchedulerRecorder final : Recorder<scheduler::SchedulerRPC> {
    using Recorder::Recorder;
    using Stub = scheduler::SchedulerRPC::Stub;
    VT_RECORD(Status)
    VT_RECORD(Backup)
    VT_RECORD(ListBackupFiles)
    VT_RECORD(DeleteBackupFile)
    VT_RECORD(RetrieveBackupPlan)
    VT_RECORD(UpdateBackupPlan)
    VT_RECORD(Restore)
};

#undef VT_RECORD_COMMON
#undef VT_RECORD

/// One recording service running over TLS on 127.0.0.1. `restart()` brings it
/// back on the same port after `stop()`.
template <class Service>
class TestServer {
public:
    /// `host` is a loopback address: 127.0.0.2 and the like give a second address on the host.
    TestServer(const std::filesystem::path& identity, int port = 0, std::string host = "127.0.0.1")
        : mIdentity(identity), mHost(std::move(host)), mService(recording)
    {
        mRunning = startServer(mService, mIdentity, nullptr, mHost + ":" + std::to_string(port));
    }
    ~TestServer() { stop(); }
    void stop()
    {
        recording.releaseDelays();
        if (mRunning.server) {
            mRunning.server->Shutdown(std::chrono::system_clock::now());
            mRunning.server->Wait();
            mRunning.server.reset();
        }
    }
    void restart()
    {
        const int port = mRunning.port;
        stop();
        mRunning = startServer(mService, mIdentity, nullptr, mHost + ":" + std::to_string(port));
        ASSERT_EQ(mRunning.port, port);
    }
    [[nodiscard]] int port() const { return mRunning.port; }
    [[nodiscard]] std::string address() const { return mRunning.target(); }

    Recording recording;

private:
    std::filesystem::path mIdentity;
    std::string mHost;
    Service mService;
    RunningServer mRunning;
};

/// One recording service of every kind.
struct ServiceSet {
    explicit ServiceSet(const std::filesystem::path& identity)
        : pbx(identity), media(identity), conference(identity), callQueue(identity), moh(identity),
          receptionist(identity), voiceMail(identity), scheduler(identity)
    {
    }
    TestServer<PbxRecorder> pbx;
    TestServer<MediaRecorder> media;
    TestServer<ConferenceRecorder> conference;
    TestServer<CallQueueRecorder> callQueue;
    TestServer<MohRecorder> moh;
    TestServer<ReceptionistRecorder> receptionist;
    TestServer<VoiceMailRecorder> voiceMail;
    TestServer<SchedulerRecorder> scheduler;
};

/// An in-memory source of stored state whose reads can be made to fail.
/// Thread: guarded by mMutex.
class MemoryStateSource final : public StateSource {
public:
    struct Tenant {
        TenantSummary summary;
        TenantAccountPasswords passwords;
        std::vector<CallQueueRecord> queues;
        std::map<std::string, std::vector<std::string>> members; ///< absent: the read fails
        std::vector<ConferenceRoomInfo> rooms;
        std::vector<IvrRecord> receptionists;
    };

    std::vector<Tenant> tenants;
    std::string pbxIpv4;
    std::string pbxIpv6;
    std::vector<TransportKey> transports;
    std::vector<MediaServerRecord> mediaServers;
    std::vector<ConfServerRecord> confServers;
    /// Reads whose name is in here fail ("tenants", "settings", "servers", "queue", "room", "ivr", "tenant").
    std::set<std::string> failing;
    std::atomic<int> reads{0};

    void setFailing(const std::string& read, bool fail)
    {
        std::lock_guard lock(mMutex);
        if (fail)
            failing.insert(read);
        else
            failing.erase(read);
    }

    StateRead listTenants(std::vector<TenantSummary>& out) override
    {
        std::lock_guard lock(mMutex);
        ++reads;
        if (fails("tenants"))
            return StateRead::ReadFailed;
        for (const auto& t : tenants)
            out.push_back(t.summary);
        return StateRead::Ok;
    }
    StateRead getPbxAddresses(std::string& ipv4, std::string& ipv6) override
    {
        std::lock_guard lock(mMutex);
        if (fails("settings"))
            return StateRead::ReadFailed;
        ipv4 = pbxIpv4;
        ipv6 = pbxIpv6;
        return StateRead::Ok;
    }
    StateRead listTransports(std::vector<TransportKey>& out) override
    {
        std::lock_guard lock(mMutex);
        out = transports;
        return StateRead::Ok;
    }
    StateRead listMediaServers(std::vector<MediaServerRecord>& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("servers"))
            return StateRead::ReadFailed;
        out = mediaServers;
        return StateRead::Ok;
    }
    StateRead listConfServers(std::vector<ConfServerRecord>& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("servers"))
            return StateRead::ReadFailed;
        out = confServers;
        return StateRead::Ok;
    }
    StateRead listCallQueues(const std::string& tenant, std::vector<CallQueueSummary>& out) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& q : find(tenant).queues)
            out.push_back({q.number, q.name, q.ringStrategy});
        return StateRead::Ok;
    }
    StateRead getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("queue"))
            return StateRead::ReadFailed;
        return copyByNumber(find(tenant).queues, number, out);
    }
    StateRead getCallQueueMembers(const std::string& tenant, const std::string& number,
                                  std::vector<std::string>& out) override
    {
        std::lock_guard lock(mMutex);
        const auto& members = find(tenant).members;
        const auto it = members.find(number);
        if (it == members.end())
            return StateRead::ReadFailed;
        out = it->second;
        return StateRead::Ok;
    }
    StateRead listConfRooms(const std::string& tenant, std::vector<ConferenceRoomSummary>& out) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& r : find(tenant).rooms) {
            ConferenceRoomSummary s;
            s.number = r.number;
            s.serverIpv4 = r.serverIpv4;
            s.serverIpv6 = r.serverIpv6;
            s.serverPort = r.serverPort;
            out.push_back(s);
        }
        return StateRead::Ok;
    }
    StateRead getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("room"))
            return StateRead::ReadFailed;
        return copyByNumber(find(tenant).rooms, number, out);
    }
    StateRead listIvrs(const std::string& tenant, std::vector<IvrSummary>& out) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& r : find(tenant).receptionists)
            out.push_back({r.number, r.name});
        return StateRead::Ok;
    }
    StateRead getIvr(const std::string& tenant, const std::string& number, IvrRecord& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("ivr"))
            return StateRead::ReadFailed;
        return copyByNumber(find(tenant).receptionists, number, out);
    }
    StateRead getTenantPasswords(const std::string& tenant, TenantAccountPasswords& out) override
    {
        std::lock_guard lock(mMutex);
        if (fails("tenant"))
            return StateRead::ReadFailed;
        for (const auto& t : tenants) {
            if (t.summary.name == tenant) {
                out = t.passwords;
                return StateRead::Ok;
            }
        }
        return StateRead::ReadFailed;
    }

private:
    bool fails(const std::string& read) const { return failing.contains(read); }
    template <class Record>
    static StateRead copyByNumber(const std::vector<Record>& records, const std::string& number, Record& out)
    {
        for (const auto& r : records) {
            if (r.number == number) {
                out = r;
                return StateRead::Ok;
            }
        }
        return StateRead::ReadFailed;
    }
    const Tenant& find(const std::string& name) const
    {
        for (const auto& t : tenants) {
            if (t.summary.name == name)
                return t;
        }
        static const Tenant kNone;
        return kNone;
    }

    std::mutex mMutex;
};

/// Settings of clients that talk to the test servers of `identity`.
inline RpcClientSettings clientSettings(const TestIdentity& identity, std::shared_ptr<StateSource> source = nullptr)
{
    RpcClientSettings settings;
    settings.trustedCertificate = identity.folder.path() / rpc::kServerCertificateFile;
    settings.serverName = kTestHost;
    settings.source = std::move(source);
    settings.lifeId = 4242;
    return settings;
}

} // namespace Vantrel::rpcclient::tests
