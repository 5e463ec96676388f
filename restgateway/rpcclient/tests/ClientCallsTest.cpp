#include "common/crypto/testing/TestPasswordKey.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"
#include "restgateway/testing/TestServices.hpp"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

namespace {

using namespace Vantrel;
using namespace Vantrel::rpcclient::tests;
using google::protobuf::Message;

/// The stored form under the process key installed by the test.
std::string storedForm(std::string_view plain)
{
    std::string out;
    EXPECT_EQ(encryptPassword(plain, out), PasswordCipherResult::Ok);
    return out;
}

/// Eight recording services and a client of each, shared by the calls of a suite.
struct Services : TestIdentity, ServiceSet {
    std::shared_ptr<MemoryStateSource> source = std::make_shared<MemoryStateSource>();

    std::shared_ptr<PBXServerRPCClient> pbxClient;
    std::shared_ptr<MediaServerRPCClient> mediaClient;
    std::shared_ptr<ConferenceServerRPCClient> conferenceClient;
    std::shared_ptr<CallQueueServerRPCClient> callQueueClient;
    std::shared_ptr<MOHServerRPCClient> mohClient;
    std::shared_ptr<VirtualReceptionistServerRPCClient> receptionistClient;
    std::shared_ptr<VoiceMailRPCClient> voiceMailClient;
    std::shared_ptr<SchedulerRPCClient> schedulerClient;

    Services() : ServiceSet(folder.path())
    {
        const auto settings = clientSettings(*this, source);
        pbxClient = std::make_shared<PBXServerRPCClient>(pbx.address(), settings);
        mediaClient = std::make_shared<MediaServerRPCClient>(media.address(), settings);
        conferenceClient = std::make_shared<ConferenceServerRPCClient>(conference.address(), settings);
        callQueueClient = std::make_shared<CallQueueServerRPCClient>(callQueue.address(), settings);
        mohClient = std::make_shared<MOHServerRPCClient>(moh.address(), settings);
        receptionistClient = std::make_shared<VirtualReceptionistServerRPCClient>(receptionist.address(), settings);
        voiceMailClient = std::make_shared<VoiceMailRPCClient>(voiceMail.address(), settings);
        schedulerClient = std::make_shared<SchedulerRPCClient>(scheduler.address(), settings);

        MemoryStateSource::Tenant admin;
        admin.summary.name = "admin";
        admin.passwords.mohPassword = storedForm("moh-admin-secret");
        admin.passwords.voicemailPassword = storedForm("vm-admin-secret");
        MemoryStateSource::Tenant tenant;
        tenant.summary.name = "acme";
        tenant.passwords.mohPassword = storedForm("moh-acme-secret");
        source->tenants = {admin, tenant};
    }
    std::vector<Recording*> recordings()
    {
        return {&pbx.recording,          &media.recording,        &conference.recording,
                &callQueue.recording,    &moh.recording,          &receptionist.recording,
                &voiceMail.recording,    &scheduler.recording};
    }
};

/// A request as a REST handler might leave it, with a stale session key.
template <class M>
std::shared_ptr<M> request(const std::function<void(M&)>& fill = nullptr)
{
    auto m = std::make_shared<M>();
    if (fill)
        fill(*m);
    const auto* key = m->GetDescriptor()->FindFieldByNumber(100);
    m->GetReflection()->SetString(m.get(), key, "stale key");
    return m;
}

/// The same request as it must arrive: the session key empty.
template <class M>
std::shared_ptr<Message> arrived(const std::function<void(M&)>& fill = nullptr)
{
    auto m = std::make_shared<M>();
    if (fill)
        fill(*m);
    return m;
}

struct CallCase {
    const char* name;
    std::function<void(Services&)> invoke;
    std::function<Recording&(Services&)> server;
    const char* method;
    std::function<std::shared_ptr<Message>()> expected;
};

std::ostream& operator<<(std::ostream& out, const CallCase& c)
{
    return out << c.name;
}

template <class Rep>
RPCCallback<Rep> ignoreReply()
{
    return [](int, const std::shared_ptr<Rep>&) {};
}

/// Shares one set of services among the cases of a suite.
class SharedServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::installTestPasswordKey();
        sServices = new Services;
    }
    static void TearDownTestSuite()
    {
        delete sServices;
        sServices = nullptr;
        clearPasswordKey();
    }
    static Services* sServices;
};

Services* SharedServices::sServices = nullptr;

// Without the key no call that carries an account password is made: the stored
// form never reaches a service as if it were the password.
TEST_F(SharedServices, withoutTheKeyPasswordCallsFail)
{
    auto& services = *sServices;
    for (auto* recording : services.recordings())
        recording->clear();
    clearPasswordKey();
    CS::SipInfoUpdateReq update;
    CS::ServerRep reply;
    EXPECT_EQ(services.voiceMailClient->SipInfoUpdate(update, reply, 1500), kCallFailed);
    EXPECT_EQ(services.mohClient->SipInfoUpdate(update, reply, 1500), kCallFailed);
    CS::CreateTenantReq create;
    create.set_tenantid("acme");
    EXPECT_EQ(services.mohClient->CreateTenant(create, reply, 1500), kCallFailed);
    services.mohClient->SendCreateTenant(std::make_shared<CS::CreateTenantReq>(create));
    services.voiceMailClient->SendSipInfoUpdate(std::make_shared<CS::SipInfoUpdateReq>());
    services.mohClient->SendSipInfoUpdate(std::make_shared<CS::SipInfoUpdateReq>());
    // Refused before anything is queued; a call that carries no password still goes.
    CS::ServerStopReq stop;
    EXPECT_EQ(services.mohClient->ServerStop(stop, reply, 1500), kCallOk);
    EXPECT_EQ(services.voiceMailClient->ServerStop(stop, reply, 1500), kCallOk);
    test::installTestPasswordKey();
    EXPECT_EQ(services.moh.recording.count("CreateTenant"), 0);
    EXPECT_EQ(services.moh.recording.count("SipInfoUpdate"), 0);
    EXPECT_EQ(services.voiceMail.recording.count("SipInfoUpdate"), 0);
}

class ClientCalls : public SharedServices, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ClientCalls, serverReceivesTheRequestWithAnEmptySessionKey)
{
    const auto& c = GetParam();
    auto& services = *sServices;
    for (auto* recording : services.recordings())
        recording->clear();
    c.invoke(services);
    auto& recording = c.server(services);
    ASSERT_TRUE(waitFor([&] { return recording.count(c.method) >= 1; })) << c.method << " never arrived";
    const auto expected = c.expected();
    std::unique_ptr<Message> got(expected->New());
    ASSERT_TRUE(recording.last(c.method, *got));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*got, *expected))
        << "got: " << got->ShortDebugString() << "\nwant: " << expected->ShortDebugString();
    EXPECT_EQ(recording.count(c.method), 1);
}

auto pbxServer = [](Services& s) -> Recording& { return s.pbx.recording; };
auto mediaServer = [](Services& s) -> Recording& { return s.media.recording; };
auto confServer = [](Services& s) -> Recording& { return s.conference.recording; };
auto cqServer = [](Services& s) -> Recording& { return s.callQueue.recording; };
auto mohServer = [](Services& s) -> Recording& { return s.moh.recording; };
auto vrServer = [](Services& s) -> Recording& { return s.receptionist.recording; };
auto vmServer = [](Services& s) -> Recording& { return s.voiceMail.recording; };
auto schServer = [](Services& s) -> Recording& { return s.scheduler.recording; };

auto tenantT1 = [](auto& m) { m.set_tenantid("t1"); };

INSTANTIATE_TEST_SUITE_P(
    EveryService, ClientCalls,
    ::testing::Values(
        CallCase{"pbxConnectSuccess",
                 [](Services& s) { s.pbxClient->SendConnectSuccess(request<pbxserver::ConnectSuccessReq>()); },
                 pbxServer, "ConnectSuccess", [] { return arrived<pbxserver::ConnectSuccessReq>(); }},
        CallCase{"pbxUpdateTenant",
                 [](Services& s) { s.pbxClient->SendUpdateTenant(request<pbxserver::UpdateTenantReq>(tenantT1)); },
                 pbxServer, "UpdateTenant", [] { return arrived<pbxserver::UpdateTenantReq>(tenantT1); }},
        CallCase{"pbxProvidersListAsync",
                 [](Services& s) {
                     (void)s.pbxClient->AsyncProvidersList(request<pbxserver::ProvidersListReq>(tenantT1),
                                                           std::make_shared<pbxserver::ProvidersListRep>(),
                                                           ignoreReply<pbxserver::ProvidersListRep>());
                 },
                 pbxServer, "ProvidersList", [] { return arrived<pbxserver::ProvidersListReq>(tenantT1); }},
        CallCase{"pbxServerStopBlocking",
                 [](Services& s) {
                     auto r = request<CS::ServerStopReq>([](auto& m) { m.set_tenantid("admin"); });
                     CS::ServerRep reply;
                     EXPECT_EQ(s.pbxClient->ServerStop(*r, reply, 1500), kCallOk);
                 },
                 pbxServer, "ServerStop",
                 [] { return arrived<CS::ServerStopReq>([](auto& m) { m.set_tenantid("admin"); }); }},
        CallCase{"pbxCreateTenant",
                 [](Services& s) { s.pbxClient->SendCreateTenant(request<CS::CreateTenantReq>(tenantT1)); },
                 pbxServer, "CreateTenant", [] { return arrived<CS::CreateTenantReq>(tenantT1); }},
        CallCase{"pbxBillingImport",
                 [](Services& s) { s.pbxClient->SendBillingImport(request<pbxserver::BillingImportReq>(tenantT1)); },
                 pbxServer, "BillingImport", [] { return arrived<pbxserver::BillingImportReq>(tenantT1); }},
        CallCase{"mediaServerShow",
                 [](Services& s) {
                     auto fill = [](mediaserver::ServerShowReq& m) { m.set_name("relay-1"); };
                     (void)s.mediaClient->AsyncServerShow(request<mediaserver::ServerShowReq>(fill),
                                                          std::make_shared<mediaserver::ServerShowRep>(),
                                                          ignoreReply<mediaserver::ServerShowRep>());
                 },
                 mediaServer, "ServerShow",
                 [] { return arrived<mediaserver::ServerShowReq>([](auto& m) { m.set_name("relay-1"); }); }},
        CallCase{"mediaRestart",
                 [](Services& s) { s.mediaClient->SendServerRestart(request<CS::ServerRestartReq>(tenantT1)); },
                 mediaServer, "ServerRestart", [] { return arrived<CS::ServerRestartReq>(tenantT1); }},
        CallCase{"conferenceRoomCreate",
                 [](Services& s) {
                     auto fill = [](conferenceserver::ServerRoomCreateReq& m) {
                         m.set_tenantid("t1");
                         m.set_room_number("700");
                         m.set_bitrare(800);
                     };
                     s.conferenceClient->SendServerRoomCreate(request<conferenceserver::ServerRoomCreateReq>(fill));
                 },
                 confServer, "ServerRoomCreate",
                 [] {
                     return arrived<conferenceserver::ServerRoomCreateReq>([](auto& m) {
                         m.set_tenantid("t1");
                         m.set_room_number("700");
                         m.set_bitrare(800);
                     });
                 }},
        CallCase{"conferenceExtensionVolume",
                 [](Services& s) {
                     (void)s.conferenceClient->AsyncServerRoomExtensionVolume(
                         request<conferenceserver::ServerRoomExtensionVolumeReq>(tenantT1),
                         std::make_shared<CS::ServerRep>(), ignoreReply<CS::ServerRep>());
                 },
                 confServer, "ServerRoomExtensionVolume",
                 [] { return arrived<conferenceserver::ServerRoomExtensionVolumeReq>(tenantT1); }},
        CallCase{"conferenceSipInfoUpdate",
                 [](Services& s) {
                     s.conferenceClient->SendSipInfoUpdate(
                         request<CS::SipInfoUpdateReq>([](auto& m) { m.set_domain("example.test"); }));
                 },
                 confServer, "SipInfoUpdate",
                 [] { return arrived<CS::SipInfoUpdateReq>([](auto& m) { m.set_domain("example.test"); }); }},
        CallCase{"callQueueCreate",
                 [](Services& s) {
                     auto fill = [](callqueueserver::ServerCreateReq& m) { m.set_queue_number("800"); };
                     s.callQueueClient->SendServerCreate(request<callqueueserver::ServerCreateReq>(fill));
                 },
                 cqServer, "ServerCreate",
                 [] { return arrived<callqueueserver::ServerCreateReq>([](auto& m) { m.set_queue_number("800"); }); }},
        CallCase{"callQueueWaitList",
                 [](Services& s) {
                     (void)s.callQueueClient->AsyncServerWaitList(
                         request<callqueueserver::ServerWaitListReq>(tenantT1),
                         std::make_shared<callqueueserver::ServerWaitListRep>(),
                         ignoreReply<callqueueserver::ServerWaitListRep>());
                 },
                 cqServer, "ServerWaitList", [] { return arrived<callqueueserver::ServerWaitListReq>(tenantT1); }},
        CallCase{"callQueueDestroyTenant",
                 [](Services& s) { s.callQueueClient->SendDestroyTenant(request<CS::DestroyTenantReq>(tenantT1)); },
                 cqServer, "DestroyTenant", [] { return arrived<CS::DestroyTenantReq>(tenantT1); }},
        CallCase{"mohSipInfoUpdateCarriesSystemPassword",
                 [](Services& s) {
                     s.mohClient->SendSipInfoUpdate(
                         request<CS::SipInfoUpdateReq>([](auto& m) { m.set_adminpassword("caller"); }));
                 },
                 mohServer, "SipInfoUpdate",
                 [] {
                     return arrived<CS::SipInfoUpdateReq>([](auto& m) { m.set_adminpassword("moh-admin-secret"); });
                 }},
        CallCase{"mohCreateTenantCarriesTenantPassword",
                 [](Services& s) {
                     s.mohClient->SendCreateTenant(request<CS::CreateTenantReq>([](auto& m) {
                         m.set_tenantid("acme");
                         m.set_password("caller");
                     }));
                 },
                 mohServer, "CreateTenant",
                 [] {
                     return arrived<CS::CreateTenantReq>([](auto& m) {
                         m.set_tenantid("acme");
                         m.set_password("moh-acme-secret");
                     });
                 }},
        CallCase{"mohCreateUnknownTenantKeepsCallerPassword",
                 [](Services& s) {
                     s.mohClient->SendCreateTenant(request<CS::CreateTenantReq>([](auto& m) {
                         m.set_tenantid("ghost");
                         m.set_password("caller");
                     }));
                 },
                 mohServer, "CreateTenant",
                 [] {
                     return arrived<CS::CreateTenantReq>([](auto& m) {
                         m.set_tenantid("ghost");
                         m.set_password("caller");
                     });
                 }},
        CallCase{"mohServerUpdate",
                 [](Services& s) { s.mohClient->SendServerUpdate(request<mohserver::ServerUpdateReq>(tenantT1)); },
                 mohServer, "ServerUpdate", [] { return arrived<mohserver::ServerUpdateReq>(tenantT1); }},
        CallCase{"receptionistDestroy",
                 [](Services& s) {
                     s.receptionistClient->SendServerDestroy(
                         request<virtualreceptionistserver::ServerDestroyReq>(tenantT1));
                 },
                 vrServer, "ServerDestroy", [] { return arrived<virtualreceptionistserver::ServerDestroyReq>(tenantT1); }},
        CallCase{"receptionistUrlActionList",
                 [](Services& s) {
                     (void)s.receptionistClient->AsyncServerURLActionList(
                         request<virtualreceptionistserver::ServerURLActionListReq>(tenantT1),
                         std::make_shared<virtualreceptionistserver::ServerURLActionListRep>(),
                         ignoreReply<virtualreceptionistserver::ServerURLActionListRep>());
                 },
                 vrServer, "ServerURLActionList",
                 [] { return arrived<virtualreceptionistserver::ServerURLActionListReq>(tenantT1); }},
        CallCase{"voiceMailCreateInstance",
                 [](Services& s) {
                     s.voiceMailClient->SendCreateInstance(request<voicemail::CreateInstanceReq>(tenantT1));
                 },
                 vmServer, "CreateInstance", [] { return arrived<voicemail::CreateInstanceReq>(tenantT1); }},
        CallCase{"voiceMailSipInfoUpdateCarriesSystemPassword",
                 [](Services& s) { s.voiceMailClient->SendSipInfoUpdate(request<CS::SipInfoUpdateReq>()); },
                 vmServer, "SipInfoUpdate",
                 [] {
                     return arrived<CS::SipInfoUpdateReq>([](auto& m) { m.set_adminpassword("vm-admin-secret"); });
                 }},
        CallCase{"voiceMailRetrieveBlocking",
                 [](Services& s) {
                     auto reply = std::make_shared<voicemail::RetrieveInstanceRep>();
                     EXPECT_EQ(s.voiceMailClient->AsyncRetrieveInstance(
                                   request<voicemail::RetrieveInstanceReq>(tenantT1), reply, nullptr),
                               kCallOk);
                 },
                 vmServer, "RetrieveInstance", [] { return arrived<voicemail::RetrieveInstanceReq>(tenantT1); }},
        CallCase{"schedulerBackup",
                 [](Services& s) {
                     s.schedulerClient->SendBackup(
                         request<scheduler::BackupReq>([](auto& m) { m.set_tenantid("admin"); }));
                 },
                 schServer, "Backup",
                 [] { return arrived<scheduler::BackupReq>([](auto& m) { m.set_tenantid("admin"); }); }},
        CallCase{"schedulerStatusWithoutCallbackBlocks",
                 [](Services& s) {
                     auto reply = std::make_shared<scheduler::StatusRep>();
                     EXPECT_EQ(s.schedulerClient->AsyncStatus(request<scheduler::StatusReq>(), reply, nullptr),
                               kCallOk);
                 },
                 schServer, "Status", [] { return arrived<scheduler::StatusReq>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

/// A common operation the service does not offer answers 0 and sends nothing.
struct LackingCase {
    const char* name;
    std::function<std::shared_ptr<CommonRPCClient>(Services&)> client;
    std::function<Recording&(Services&)> server;
    std::function<int(CommonRPCClient&)> invoke;
};

std::ostream& operator<<(std::ostream& out, const LackingCase& c)
{
    return out << c.name;
}

class LackingOperations : public SharedServices, public ::testing::WithParamInterface<LackingCase> {};

/// Both forms of one common operation, with empty messages; the blocking form's result.
template <class Req, class Rep>
int bothForms(CommonRPCClient& c, void (CommonRPCClient::*send)(std::shared_ptr<Req>),
              int (CommonRPCClient::*block)(Req&, Rep&, int))
{
    (c.*send)(std::make_shared<Req>());
    Req request;
    Rep reply;
    return (c.*block)(request, reply, 1500);
}
int sipInfoUpdate(CommonRPCClient& c)
{
    return bothForms(c, &CommonRPCClient::SendSipInfoUpdate, &CommonRPCClient::SipInfoUpdate);
}
int createTenant(CommonRPCClient& c)
{
    return bothForms(c, &CommonRPCClient::SendCreateTenant, &CommonRPCClient::CreateTenant);
}
int destroyTenant(CommonRPCClient& c)
{
    return bothForms(c, &CommonRPCClient::SendDestroyTenant, &CommonRPCClient::DestroyTenant);
}
int serverRestart(CommonRPCClient& c)
{
    return bothForms(c, &CommonRPCClient::SendServerRestart, &CommonRPCClient::ServerRestart);
}

TEST_P(LackingOperations, answerZeroAndSendNothing)
{
    const auto& c = GetParam();
    auto& services = *sServices;
    auto& recording = c.server(services);
    recording.clear();
    auto client = c.client(services);
    EXPECT_EQ(c.invoke(*client), kCallOk);
    // A Ping behind the operation: once it has arrived, anything sent before it has too.
    CS::PingReq ping;
    CS::PingRep pong;
    EXPECT_EQ(client->Ping(ping, pong, 1500), kCallOk);
    const auto received = recording.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "Ping");
}

INSTANTIATE_TEST_SUITE_P(
    Services, LackingOperations,
    ::testing::Values(
        LackingCase{"pbxSipInfoUpdate", [](Services& s) { return s.pbxClient; }, pbxServer, sipInfoUpdate},
        LackingCase{"mediaSipInfoUpdate", [](Services& s) { return s.mediaClient; }, mediaServer, sipInfoUpdate},
        LackingCase{"mediaCreateTenant", [](Services& s) { return s.mediaClient; }, mediaServer, createTenant},
        LackingCase{"mediaDestroyTenant", [](Services& s) { return s.mediaClient; }, mediaServer, destroyTenant},
        LackingCase{"voiceMailCreateTenant", [](Services& s) { return s.voiceMailClient; }, vmServer, createTenant},
        LackingCase{"voiceMailDestroyTenant", [](Services& s) { return s.voiceMailClient; }, vmServer,
                    destroyTenant},
        LackingCase{"schedulerRestart", [](Services& s) { return s.schedulerClient; }, schServer, serverRestart},
        LackingCase{"schedulerCreateTenant", [](Services& s) { return s.schedulerClient; }, schServer, createTenant},
        LackingCase{"schedulerSipInfoUpdate", [](Services& s) { return s.schedulerClient; }, schServer,
                    sipInfoUpdate}),
    [](const auto& info) { return std::string(info.param.name); });

/// What the service answers, and the REST answer a handler makes of it.
struct ReplyCase {
    const char* name;
    std::uint32_t retCode;
    const char* description;
    bool callFails;
    RestAnswer answer;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c)
{
    return out << c.name;
}

class ReplyToRest : public SharedServices, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyToRest, callbackReplyBecomesTheRestAnswer)
{
    const auto& c = GetParam();
    auto& recording = sServices->callQueue.recording;
    recording.retCode = c.retCode;
    recording.description = c.description;
    if (c.callFails)
        recording.failing.insert("ServerRetrieve");
    rpc::tests::Countdown done(1);
    RestAnswer answer;
    int calls = 0;
    EXPECT_EQ(sServices->callQueueClient->AsyncServerRetrieve(
                  request<callqueueserver::ServerRetrieveReq>(tenantT1), std::make_shared<CS::ServerRep>(),
                  [&](int code, const std::shared_ptr<CS::ServerRep>& reply) {
                      ++calls;
                      answer = answerFromServerRep(code, reply.get());
                      done.arrive();
                  }),
              kCallOk);
    ASSERT_TRUE(done.wait());
    recording.failing.clear();
    recording.retCode = 0;
    recording.description.clear();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyToRest,
    ::testing::Values(
        ReplyCase{"successWithText", 0, R"({"queue_number":"800"})", false, {200, R"({"queue_number":"800"})"}},
        ReplyCase{"successEmpty", 0, "", false, {200, ""}},
        ReplyCase{"serviceError", 7044001, R"({"err_code":7044001,"msg":"Call queue Extension incorrect"})", false,
                  {400, R"({"err_code":7044001,"msg":"Call queue Extension incorrect"})"}},
        ReplyCase{"callFailed", 0, "ignored", true,
                  {500, R"({"err_code":"1050001","msg":"Internal server error"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

/// A client whose service is not listening.
class ServiceDown : public ::testing::Test {
protected:
    ServiceDown()
    {
        TestServer<CallQueueRecorder> gone(mIdentity.folder.path());
        mAddress = gone.address(); // the port is free again once the server is gone
    }
    TestIdentity mIdentity;
    std::string mAddress;
};

TEST_F(ServiceDown, blockingFormsFailWithTheInternalErrorReply)
{
    CallQueueServerRPCClient client(mAddress, clientSettings(mIdentity));
    CS::ServerStatusShowReq status;
    CS::ServerStatusShowRep statusReply;
    EXPECT_EQ(client.ServerStatusShow(status, statusReply, 1500), kCallFailed);
    EXPECT_EQ(statusReply.retcode(), 500u);
    EXPECT_EQ(statusReply.description(), R"({"err_code":"1050001","msg":"Internal server error"})");

    auto waitList = std::make_shared<callqueueserver::ServerWaitListRep>();
    EXPECT_EQ(client.AsyncServerWaitList(std::make_shared<callqueueserver::ServerWaitListReq>(), waitList, nullptr),
              kCallFailed);
    EXPECT_EQ(waitList->retcode(), 500u);
    EXPECT_EQ(waitList->description(), R"({"err_code":"1050001","msg":"Internal server error"})");
}

TEST_F(ServiceDown, callbackGetsTheFailedCodeAndAnUntouchedReply)
{
    CallQueueServerRPCClient client(mAddress, clientSettings(mIdentity));
    rpc::tests::Countdown done(1);
    int code = 0;
    auto reply = std::make_shared<CS::ServerRep>();
    EXPECT_EQ(client.AsyncServerRetrieve(std::make_shared<callqueueserver::ServerRetrieveReq>(), reply,
                                         [&](int c, const std::shared_ptr<CS::ServerRep>& r) {
                                             code = c;
                                             EXPECT_EQ(r, reply);
                                             done.arrive();
                                         }),
              kCallOk);
    ASSERT_TRUE(done.wait());
    EXPECT_NE(code, 0);
    EXPECT_EQ(reply->retcode(), 0u);
    EXPECT_TRUE(reply->description().empty());
}

TEST_F(ServiceDown, unreadableTrustFailsEveryCallWithoutAChannel)
{
    auto settings = clientSettings(mIdentity);
    settings.trustedCertificate = mIdentity.folder.path() / "missing.crt";
    CallQueueServerRPCClient client(mAddress, settings);
    CS::ServerStopReq stop;
    CS::ServerRep reply;
    EXPECT_EQ(client.ServerStop(stop, reply, 1500), kCallFailed);
    EXPECT_EQ(reply.retcode(), 500u);
    CS::PingReq ping;
    CS::PingRep pong;
    EXPECT_EQ(client.Ping(ping, pong, 1500), kCallFailed);
    EXPECT_FALSE(client.connected());
}

/// A read started just after the service came back on its port, while the client's
/// channel still waits to connect again (about a second after the failed attempt).
struct ReadCase {
    const char* name;
    std::function<int(CallQueueServerRPCClient&, RPCCallback<google::protobuf::Message>)> start;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c)
{
    return out << c.name;
}

class ServiceBack : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ServiceBack, aReadStartedWhileTheChannelConnectsAgainIsAnswered)
{
    TestIdentity identity;
    TestServer<CallQueueRecorder> server(identity.folder.path());
    auto settings = clientSettings(identity);
    // Well beyond the channel's wait before it connects again, even on a loaded machine.
    settings.asyncDeadline = std::chrono::seconds(20);
    CallQueueServerRPCClient client(server.address(), settings);
    CS::ServerStatusShowReq status;
    CS::ServerStatusShowRep statusReply;
    ASSERT_EQ(client.ServerStatusShow(status, statusReply, 5000), kCallOk);
    server.stop();
    ASSERT_EQ(client.ServerStatusShow(status, statusReply, 5000), kCallFailed) << "the channel saw the service go";
    server.restart();

    rpc::tests::Countdown done(1);
    int code = -1;
    EXPECT_EQ(GetParam().start(client,
                               [&](int c, const std::shared_ptr<google::protobuf::Message>&) {
                                   code = c;
                                   done.arrive();
                               }),
              kCallOk);
    ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
    EXPECT_EQ(code, 0) << "gRPC status of the read";
}

template <class Rep>
RPCCallback<Rep> handOn(RPCCallback<google::protobuf::Message> callback)
{
    return [callback](int code, const std::shared_ptr<Rep>& reply) { callback(code, reply); };
}

INSTANTIATE_TEST_SUITE_P(
    CallQueueReads, ServiceBack,
    ::testing::Values(
        ReadCase{"waitList",
                 [](CallQueueServerRPCClient& c, RPCCallback<google::protobuf::Message> done) {
                     return c.AsyncServerWaitList(request<callqueueserver::ServerWaitListReq>(tenantT1),
                                                  std::make_shared<callqueueserver::ServerWaitListRep>(),
                                                  handOn<callqueueserver::ServerWaitListRep>(std::move(done)));
                 }},
        ReadCase{"retrieve",
                 [](CallQueueServerRPCClient& c, RPCCallback<google::protobuf::Message> done) {
                     return c.AsyncServerRetrieve(request<callqueueserver::ServerRetrieveReq>(tenantT1),
                                                  std::make_shared<CS::ServerRep>(),
                                                  handOn<CS::ServerRep>(std::move(done)));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

/// Greeting uploads: one message per 20480 bytes, Offset the chunk's length.
struct UploadCase {
    const char* name;
    std::size_t size;
    std::vector<std::int64_t> offsets;
};

std::ostream& operator<<(std::ostream& out, const UploadCase& c)
{
    return out << c.name;
}

class GreetingUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(GreetingUpload, streamsChunksAndDeletesTheFile)
{
    const auto& c = GetParam();
    TestIdentity identity;
    TestServer<VoiceMailRecorder> server(identity.folder.path());
    VoiceMailRPCClient client(server.address(), clientSettings(identity));
    const auto file = identity.folder.path() / "greeting.wav";
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    std::ofstream(file, std::ios::binary) << content;

    voicemail::UploadFileReq header;
    header.set_tenantid("acme");
    header.set_extensionnumber("101");
    header.set_filename("busy.wav");
    header.set_sessionkey("stale");
    EXPECT_EQ(client.UploadFile(header, file), kCallOk);
    EXPECT_FALSE(std::filesystem::exists(file));

    std::string joined;
    std::vector<std::int64_t> offsets;
    for (const auto& r : server.recording.received()) {
        voicemail::UploadFileReq m;
        ASSERT_TRUE(m.ParseFromString(r.bytes));
        EXPECT_EQ(m.tenantid(), "acme");
        EXPECT_EQ(m.extensionnumber(), "101");
        EXPECT_EQ(m.filename(), "busy.wav");
        EXPECT_TRUE(m.sessionkey().empty());
        EXPECT_EQ(static_cast<std::int64_t>(m.data().size()), m.offset());
        offsets.push_back(m.offset());
        joined += m.data();
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(joined, content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GreetingUpload,
                         ::testing::Values(UploadCase{"threeChunks", 50000, {20480, 20480, 9040}},
                                           UploadCase{"exactlyOneChunk", 20480, {20480}},
                                           UploadCase{"empty", 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GreetingUploadFile, missingFileFailsWithoutSending)
{
    TestIdentity identity;
    TestServer<VoiceMailRecorder> server(identity.folder.path());
    VoiceMailRPCClient client(server.address(), clientSettings(identity));
    voicemail::UploadFileReq header;
    EXPECT_EQ(client.UploadFile(header, identity.folder.path() / "absent.wav"), kCallFailed);
    CS::PingReq ping;
    CS::PingRep pong;
    EXPECT_EQ(client.Ping(ping, pong, 1500), kCallOk);
    EXPECT_EQ(server.recording.count("UploadFile"), 0);
}

} // namespace
