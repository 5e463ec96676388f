/*
 * Runs an RPCClient registry against recording servers and checks what its keep-alive does as
 * services come, go and restart. The registry pings its clients at a short period, and a service
 * that is gained gets its push: ConnectSuccess for the PBX, SyncAllInfo for four others. A case
 * changes a recorder or the stored state, then waits on the recorded counts or on connected()
 * instead of sleeping for a fixed time. Whatever has to hold from the first Ping is set before
 * start(). A second fixture uses a server that never answers, to check deadlines and the
 * cancelling of calls at shutdown.
 */
#include "common/crypto/testing/TestPasswordKey.hpp"
#include "restgateway/testing/TestServices.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel;
using namespace Vantrel::rpcclient::tests;

constexpr std::chrono::milliseconds kPeriod{30};

/// Every kind of service running, and a registry that watches them with a short period.
class KeepAlive : public ::testing::Test {
protected:
    // Only prepares the stored state; no client exists until start(), so a case can still change
    // the store or the recorders. The relay and the conference server are found through their
    // stored records, which therefore carry the ports of the running test servers. The other
    // services get their ports in start().
    KeepAlive()
    {
        MemoryStateSource::Tenant acme;
        acme.summary.name = "acme";
        acme.summary.domain = "acme.test";
        CallQueueRecord queue;
        queue.number = "800";
        queue.name = "sales";
        acme.queues = {queue};
        // Members are keyed by queue number, so the key must match queue.number above.
        acme.members["800"] = {"101", "102"};
        mSource->tenants = {acme};
        TransportKey udp;
        udp.protocol = "UDP";
        udp.port = 5060;
        mSource->transports = {udp};
        MediaServerRecord relay;
        relay.name = "BUILT_IN_SERVER";
        relay.ipv4 = "127.0.0.1";
        relay.port = static_cast<std::uint32_t>(mMedia.port());
        mSource->mediaServers = {relay};
        ConfServerRecord conference;
        conference.name = "BUILT_IN_SERVER";
        conference.ipv4 = "127.0.0.1";
        conference.port = static_cast<std::uint32_t>(mConference.port());
        mSource->confServers = {conference};
    }
    ~KeepAlive() override
    {
        // The pointer is null for a case that never called start().
        if (mRegistry)
            mRegistry->shutdown();
    }

    void start()
    {
        RegistrySettings settings;
        settings.client = clientSettings(mIdentity, mSource);
        settings.keepAlivePeriod = kPeriod;
        mRegistry = std::make_unique<RPCClient>(settings);
        // The ports are set before createClients(), so that the clients are made for the test
        // servers.
        mRegistry->setPort("PBX", mPbx.port());
        mRegistry->setPort("CQ", mCallQueue.port());
        mRegistry->setPort("MOH", mMoh.port());
        mRegistry->setPort("VR", mReceptionist.port());
        mRegistry->setPort("VM", mVoiceMail.port());
        mRegistry->setPort("SCH", mScheduler.port());
        mRegistry->createClients();
    }

    /// Every client of the registry, the PBX's included.
    std::vector<std::shared_ptr<CommonRPCClient>> everyClient()
    {
        std::vector<std::shared_ptr<CommonRPCClient>> all;
        for (const auto& [address, client] : mRegistry->getClients())
            all.push_back(client);
        // getClients() leaves out the PBX client. With it the list has eight entries: relay,
        // conference, call queue, music, receptionist, voicemail, scheduler and PBX. It also keeps
        // allConnected() from being true merely because the map is empty.
        all.push_back(mRegistry->getPBXClient());
        return all;
    }
    bool allConnected()
    {
        for (const auto& client : everyClient()) {
            if (!client->connected())
                return false;
        }
        return true;
    }
    /// Waits until `recording` has received `more` further Pings.
    static bool morePings(const Recording& recording, int more)
    {
        // The target counts from now: with 4 Pings recorded and more = 3, it waits for the
        // seventh. Cases use this to show that something does not happen, since a surplus push
        // would have had several keep-alive rounds in which to appear.
        const int target = recording.count("Ping") + more;
        return waitFor([&] { return recording.count("Ping") >= target; });
    }
    /// The push counters of the services that receive one.
    std::vector<int> pushes() const
    {
        // The order is PBX, call queue, conference, music, receptionist, and the cases compare
        // against it by position: {2, 1, 1, 1, 2} means that the PBX and the receptionist were
        // pushed twice.
        return {mPbx.recording.count("ConnectSuccess"), mCallQueue.recording.count("SyncAllInfo"),
                mConference.recording.count("SyncAllInfo"), mMoh.recording.count("SyncAllInfo"),
                mReceptionist.recording.count("SyncAllInfo")};
    }

    // The declaration order matters. mServices needs the identity's folder, the references bind
    // into mServices, and mRegistry comes last so that it is destroyed before the servers it
    // calls.
    TestIdentity mIdentity;
    std::shared_ptr<MemoryStateSource> mSource = std::make_shared<MemoryStateSource>();
    ServiceSet mServices{mIdentity.folder.path()};
    TestServer<PbxRecorder>& mPbx = mServices.pbx;
    TestServer<MediaRecorder>& mMedia = mServices.media;
    TestServer<ConferenceRecorder>& mConference = mServices.conference;
    TestServer<CallQueueRecorder>& mCallQueue = mServices.callQueue;
    TestServer<MohRecorder>& mMoh = mServices.moh;
    TestServer<ReceptionistRecorder>& mReceptionist = mServices.receptionist;
    TestServer<VoiceMailRecorder>& mVoiceMail = mServices.voiceMail;
    TestServer<SchedulerRecorder>& mScheduler = mServices.scheduler;
    std::unique_ptr<RPCClient> mRegistry;
};

TEST_F(KeepAlive, servicesGoOnlineAndEachGetsItsPushOnce)
{
    start();
    EXPECT_EQ(everyClient().size(), 8u);
    ASSERT_TRUE(waitFor([&] { return allConnected(); }));
    ASSERT_TRUE(waitFor([&] { return pushes() == std::vector<int>{1, 1, 1, 1, 1}; }));
    // Three more Pings to each of two services give a repeated push time to show before the
    // counters are compared again.
    ASSERT_TRUE(morePings(mPbx.recording, 3));
    ASSERT_TRUE(morePings(mCallQueue.recording, 3));
    EXPECT_EQ(pushes(), (std::vector<int>{1, 1, 1, 1, 1}));

    CS::PingReq ping;
    ASSERT_TRUE(mPbx.recording.last("Ping", ping));
    EXPECT_EQ(ping.api_version(), 80);
    EXPECT_EQ(ping.life_id(), mRegistry->lifeId());
    EXPECT_TRUE(ping.sessionkey().empty());

    callqueueserver::SyncAllInfoReq sync;
    ASSERT_TRUE(mCallQueue.recording.last("SyncAllInfo", sync));
    ASSERT_EQ(sync.serverinfos_size(), 1);
    // Queue 800 and the UDP transport come from the stored state, so the push was built from the
    // source.
    EXPECT_EQ(sync.serverinfos(0).queue_number(), "800");
    EXPECT_EQ(sync.transportsinfo().protocol(), "UDP");
    EXPECT_EQ(mMoh.recording.count("SipInfoUpdate"), 0) << "no system tenant with a domain, no settings of it";
}

// The system tenant is made by the database's set-up, never by a creation that would hand
// the music server its account password: the push on gaining the server brings it.
TEST_F(KeepAlive, theMusicServersPushBringsTheSystemTenantsPassword)
{
    // The key has to be in place before encryptPassword() below. The store then holds the
    // encrypted form, while the request is expected to carry the plain password.
    test::installTestPasswordKey();
    MemoryStateSource::Tenant admin;
    admin.summary.name = "admin";
    admin.summary.domain = "sys.test";
    ASSERT_EQ(encryptPassword("moh-admin-secret", admin.passwords.mohPassword), PasswordCipherResult::Ok);
    // Added before start(), so the first push already finds this tenant.
    mSource->tenants.push_back(admin);
    start();
    // Two calls on one channel: either may arrive first, and both carry the same settings.
    ASSERT_TRUE(waitFor([&] {
        return mMoh.recording.count("SipInfoUpdate") == 1 && mMoh.recording.count("SyncAllInfo") == 1;
    }));

    CS::SipInfoUpdateReq info;
    ASSERT_TRUE(mMoh.recording.last("SipInfoUpdate", info));
    EXPECT_EQ(info.tenantid(), "admin");
    EXPECT_EQ(info.domain(), "sys.test");
    EXPECT_EQ(info.adminpassword(), "moh-admin-secret");
    EXPECT_EQ(info.protocol(), "UDP");
    EXPECT_EQ(info.port(), 5060u);
    mohserver::SyncAllInfoReq sync;
    ASSERT_TRUE(mMoh.recording.last("SyncAllInfo", sync));
    EXPECT_EQ(info.pbxip(), sync.pbxipinfo().pbxip());
    EXPECT_EQ(mVoiceMail.recording.count("SipInfoUpdate"), 0) << "only the music server is told";
}

TEST_F(KeepAlive, serviceThatGoesDownAndComesBackIsPushedAgain)
{
    start();
    ASSERT_TRUE(waitFor([&] { return pushes() == std::vector<int>{1, 1, 1, 1, 1}; }));
    // The clients are fetched once and kept, so the waits below show that the same objects go
    // offline and come back, without being replaced.
    auto pbx = mRegistry->getPBXClient();
    auto callQueue = mRegistry->getCallQueueClient();
    auto conference = mRegistry->getConferenceServerClient("", "");

    mPbx.stop();
    mCallQueue.stop();
    mConference.stop();
    // The loss must be seen before the restart. Otherwise the wait for connected() further down
    // could pass at once on clients that had never gone offline.
    ASSERT_TRUE(waitFor([&] { return !pbx->connected() && !callQueue->connected() && !conference->connected(); }));
    EXPECT_TRUE(mRegistry->getMOHServerClient("")->connected());

    mPbx.restart();
    mCallQueue.restart();
    mConference.restart();
    ASSERT_TRUE(waitFor([&] { return pbx->connected() && callQueue->connected() && conference->connected(); }));
    // The three restarted services are at 2; music and receptionist were never lost and stay at 1.
    ASSERT_TRUE(waitFor([&] { return pushes() == std::vector<int>{2, 2, 2, 1, 1}; }));
}

TEST_F(KeepAlive, serviceStartedAnewBetweenTwoPingsIsPushedAgain)
{
    // Set before start(), so that 7 is the first life id the registry sees and the later change is
    // a real difference.
    mReceptionist.recording.lifeId = 7;
    mPbx.recording.lifeId = 7;
    start();
    ASSERT_TRUE(waitFor([&] { return pushes() == std::vector<int>{1, 1, 1, 1, 1}; }));

    // Never seen down: only the life id tells the restart.
    mReceptionist.recording.lifeId = 8;
    mPbx.recording.lifeId = 9;
    ASSERT_TRUE(waitFor([&] { return pushes() == std::vector<int>{2, 1, 1, 1, 2}; }));
    // These Pings report 8 and 9 again, which must not count as another restart.
    ASSERT_TRUE(morePings(mReceptionist.recording, 3));
    ASSERT_TRUE(morePings(mPbx.recording, 3));
    EXPECT_EQ(pushes(), (std::vector<int>{2, 1, 1, 1, 2})) << "the same life id again is no restart";
    EXPECT_TRUE(mRegistry->getVirtualReceptionistClient()->connected());
}

TEST_F(KeepAlive, stoppedServiceIsOfflineAndPushedAgainWhenStarted)
{
    start();
    auto receptionist = mRegistry->getVirtualReceptionistClient();
    auto relay = mRegistry->getMediaServerClient("", "");
    ASSERT_TRUE(waitFor([&] { return receptionist->connected() && relay->connected(); }));
    ASSERT_TRUE(waitFor([&] { return mReceptionist.recording.count("SyncAllInfo") == 1; }));

    // Unlike stop(), this leaves the servers listening and changes only the recorder's flag, so a
    // service can be offline although it can still be reached.
    mReceptionist.recording.started = false;
    mMedia.recording.started = false;
    // Both must be seen offline before the flags go back, or the change could fall between two
    // Pings and no second push would follow.
    ASSERT_TRUE(waitFor([&] { return !receptionist->connected() && !relay->connected(); }));
    mReceptionist.recording.started = true;
    mMedia.recording.started = true;
    ASSERT_TRUE(waitFor([&] { return receptionist->connected() && relay->connected(); }));
    ASSERT_TRUE(waitFor([&] { return mReceptionist.recording.count("SyncAllInfo") == 2; }));
    // A relay gets nothing when it is gained.
    EXPECT_EQ(mMedia.recording.received().size(), static_cast<std::size_t>(mMedia.recording.count("Ping")));
}

TEST_F(KeepAlive, pushThatCannotBeReadIsMadeAtALaterKeepAlive)
{
    // SyncAllInfo is built from the stored tenants, so this failure holds it back while the Pings
    // go on.
    mSource->setFailing("tenants", true);
    start();
    auto callQueue = mRegistry->getCallQueueClient();
    ASSERT_TRUE(waitFor([&] { return callQueue->connected(); }));
    ASSERT_TRUE(morePings(mCallQueue.recording, 2));
    // The client is connected and has been pinged further, yet nothing was pushed: a failed read
    // neither sends a partial push nor takes the service offline.
    EXPECT_EQ(mCallQueue.recording.count("SyncAllInfo"), 0);
    EXPECT_TRUE(waitFor([&] { return mPbx.recording.count("ConnectSuccess") == 1; }))
        << "the PBX needs no stored data";

    mSource->setFailing("tenants", false);
    ASSERT_TRUE(waitFor([&] { return mCallQueue.recording.count("SyncAllInfo") == 1; }));
    ASSERT_TRUE(morePings(mCallQueue.recording, 2));
    // Once the push has arrived it is no longer owed, so two more Pings bring no second one.
    EXPECT_EQ(mCallQueue.recording.count("SyncAllInfo"), 1);
    EXPECT_TRUE(callQueue->connected());
}

TEST_F(KeepAlive, pushThatTheServiceRefusesIsMadeAgainUntilItArrives)
{
    // Both refusals are in place before start(), so the very first push is refused.
    mMoh.recording.failing.insert("SyncAllInfo");
    mPbx.recording.failing.insert("ConnectSuccess");
    start();
    ASSERT_TRUE(waitFor([&] {
        // Refused calls are recorded too, so a count of 2 proves a repeat. The comparison is >=
        // because the repeats go on for as long as the refusal lasts.
        return mMoh.recording.count("SyncAllInfo") >= 2 && mPbx.recording.count("ConnectSuccess") >= 2;
    }));
    // Being connected follows from the Pings, not from the push getting through.
    EXPECT_TRUE(mRegistry->getMOHServerClient("")->connected());
}

TEST_F(KeepAlive, keepAliveRunsWhenStoredServersCannotBeReadYet)
{
    mSource->setFailing("servers", true);
    start();
    ASSERT_TRUE(waitFor([&] { return mRegistry->getCallQueueClient()->connected(); }));
    // The relay is known only from the stored servers, whereas the call queue server has its port
    // from start() and works without them.
    EXPECT_EQ(mRegistry->getClients().count(mMedia.address()), 0u);

    mSource->setFailing("servers", false);
    ASSERT_TRUE(waitFor([&] { return mRegistry->getClients().count(mMedia.address()) == 1; }));
    // Looked up only after the wait, because this call can also hand out a client for an address
    // that no stored record names, as the silent-server case below does.
    auto relay = mRegistry->getMediaServerClient(mMedia.address(), "relay");
    ASSERT_TRUE(waitFor([&] { return relay->connected(); }));
    ASSERT_TRUE(waitFor([&] { return mConference.recording.count("SyncAllInfo") == 1; }));
}

TEST_F(KeepAlive, noPingAfterShutdown)
{
    start();
    ASSERT_TRUE(waitFor([&] { return allConnected(); }));
    // This shared pointer keeps the client usable after shutdown(), so the calls below reach a
    // live object.
    auto pbx = mRegistry->getPBXClient();
    mRegistry->shutdown();
    // Any Ping still in flight has been answered once shutdown() returned.
    const int pings = mPbx.recording.count("Ping");
    CS::PingReq ping;
    CS::PingRep pong;
    // The PBX server is still running, so the failure comes from the client having been shut down.
    EXPECT_EQ(pbx->Ping(ping, pong, 1500), kCallFailed);
    EXPECT_EQ(mRegistry->getPBXClient(), pbx) << "no new client after shutdown";
    // AsyncPing() returns nothing to check; the unchanged Ping count at the end is its test.
    pbx->AsyncPing();
    EXPECT_TRUE(mRegistry->getClients().empty());
    EXPECT_EQ(mPbx.recording.count("Ping"), pings);
}

/// A service that takes calls and never answers them.
class SilentService : public ::testing::Test {
protected:
    TestIdentity mIdentity;
    // Declared after mIdentity because it is built from that folder.
    rpc::tests::SilentServer mSilent{mIdentity.folder.path()};
};

TEST_F(SilentService, callsEndAtTheirDeadline)
{
    auto settings = clientSettings(mIdentity);
    // Applies to the asynchronous calls; Ping() takes its own timeout as an argument.
    settings.asyncDeadline = std::chrono::milliseconds(200);
    // Built without a registry, so no keep-alive Pings interfere.
    MediaServerRPCClient client(mSilent.target(), settings);

    rpc::tests::Countdown done(1);
    int code = 0;
    // kCallOk says only that the call was started. Its outcome reaches the callback, which stores
    // the code before arrive(), so the code may be read once wait() has returned.
    EXPECT_EQ(client.AsyncServerShow(std::make_shared<mediaserver::ServerShowReq>(),
                                     std::make_shared<mediaserver::ServerShowRep>(),
                                     [&](int c, const auto&) {
                                         code = c;
                                         done.arrive();
                                     }),
              kCallOk);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(code, static_cast<int>(grpc::StatusCode::DEADLINE_EXCEEDED));

    auto reply = std::make_shared<mediaserver::ServerShowRep>();
    // Without a callback the outcome has to be in the return value and the reply, so the call
    // returns only when it has ended: kCallFailed, with 500 as the reply's retcode.
    EXPECT_EQ(client.AsyncServerShow(std::make_shared<mediaserver::ServerShowReq>(), reply, nullptr), kCallFailed);
    EXPECT_EQ(reply->retcode(), 500u);

    CS::PingReq ping;
    CS::PingRep pong;
    EXPECT_EQ(client.Ping(ping, pong, 200), kCallFailed);
    EXPECT_FALSE(client.connected());
}

TEST_F(SilentService, registryShutdownWithCallsInFlightCancelsThemOnce)
{
    RegistrySettings settings;
    settings.client = clientSettings(mIdentity);
    // Five minutes is far longer than the test runs, so neither these calls nor the Pings can end
    // by deadline; only the shutdown can end them.
    settings.client.asyncDeadline = std::chrono::minutes(5);
    settings.client.pingTimeout = std::chrono::minutes(5);
    // With such a short period, keep-alive Pings are likely to be waiting for an answer as well
    // when shutdown() is called.
    settings.keepAlivePeriod = std::chrono::milliseconds(10);
    RPCClient registry(settings);
    registry.createClients();
    auto relay = registry.getMediaServerClient(mSilent.target(), "relay");
    ASSERT_TRUE(relay);

    constexpr int kCalls = 5;
    std::mutex mutex;
    std::vector<int> codes;
    rpc::tests::Countdown done(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(relay->AsyncServerShow(std::make_shared<mediaserver::ServerShowReq>(),
                                         std::make_shared<mediaserver::ServerShowRep>(),
                                         [&](int c, const auto&) {
                                             // The callbacks may run on other threads than this
                                             // one, so the shared vector is guarded.
                                             std::lock_guard lock(mutex);
                                             codes.push_back(c);
                                             done.arrive();
                                         }),
                  kCallOk);
    }
    // One more call without an answer, this time with no callback, which shutdown() must also get
    // past.
    relay->SendServerStop(std::make_shared<CS::ServerStopReq>());
    registry.shutdown();
    // A wait of zero seconds passes only if all five callbacks had already run when shutdown()
    // returned.
    ASSERT_TRUE(done.wait(std::chrono::seconds(0)));
    std::lock_guard lock(mutex);
    // Comparing the whole vector checks the number too: a callback that ran twice would make it
    // longer than five.
    EXPECT_EQ(codes, std::vector<int>(kCalls, static_cast<int>(grpc::StatusCode::CANCELLED)));
    // Calls after shutdown fail at once, on the caller's thread.
    int late = 0;
    // The start is still reported as kCallOk and the failure goes to the callback, so a caller
    // handles it just as it handles a cancelled call.
    EXPECT_EQ(relay->AsyncServerShow(std::make_shared<mediaserver::ServerShowReq>(),
                                     std::make_shared<mediaserver::ServerShowRep>(),
                                     [&](int c, const auto&) { late = c; }),
              kCallOk);
    EXPECT_EQ(late, static_cast<int>(grpc::StatusCode::CANCELLED));
}

} // namespace
