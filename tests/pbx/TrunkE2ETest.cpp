// Trunks end to end: the runner in this process (the call world of the call tests),
// kamailio from Debian as the provider a trunk registers with (TrunkProvider).
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/TrunkProvider.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "sip/dum/ReferTo.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

int Vantrel::test::DaoTest::sRedisDatabase = 3;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

using Vantrel::e2e::TrunkProvider;

class PbxTrunkTest : public CallWorld {
protected:
    /// Rates stored before the PBX starts: it must load them itself to price trunk calls.
    void beforeRun(RunnerOptions&) override
    {
        for (const auto& [prefix, in, out] :
             {std::tuple{"0301", 1.5, 0.0}, std::tuple{"0401", 0.0, 2.0}, std::tuple{"90401", 0.0, 2.0}}) {
            Vantrel::TariffRecord rate;
            rate.prefix = prefix;
            rate.inboundRate = in;
            rate.outboundRate = out;
            ASSERT_EQ(mDao->createTariff(mCallTenant, rate), DaoResult::Ok) << prefix;
        }
    }

    void TearDown() override
    {
        // Later cases load every stored provider at start: this case's go with it.
        for (const auto& id : mProviderIds)
            (void)db().deleteProvider(id);
        CallWorld::TearDown();
    }

    Vantrel::ProviderRecord provider(const std::string& name, bool registers, std::uint16_t port,
                                     const std::string& password, const std::string& host = "127.0.0.1",
                                     std::int32_t limit = -1, const std::string& owner = {}, bool global = false)
    {
        Vantrel::ProviderRecord p;
        p.id = mCallTenant + "-" + name;
        p.name = name;
        p.hostName = host;
        p.port = port;
        p.authId = "acct7";
        p.registerExpiry = 120;
        p.requireRegister = registers;
        p.maxConcurrentCalls = limit;
        p.global = global;
        EXPECT_EQ(Vantrel::encryptPassword(password, p.password), Vantrel::PasswordCipherResult::Ok);
        EXPECT_EQ(mDao->createProvider(owner.empty() ? mCallTenant : owner, p), DaoResult::Ok) << name;
        mProviderIds.push_back(p.id);
        return p;
    }

    /// A SIPp provider without registration at a loopback address of its own, which tells
    /// it apart from the phones at 127.0.0.1.
    static constexpr const char* kProviderHost = "127.0.0.2";

    Vantrel::ProviderRecord ipProvider(const std::string& name, std::uint16_t port, std::int32_t limit = -1,
                                       const std::string& owner = {}, bool global = false)
    {
        return provider(name, false, port, "unused", kProviderHost, limit, owner, global);
    }

    void inboundRule(const std::string& name, const std::string& mask, const std::string& providers,
                     const std::string& destination)
    {
        Vantrel::InboundRuleRecord r;
        r.name = name;
        r.numberMask = mask;
        r.providers = providers;
        r.officeHoursAction = 1;
        r.officeHoursValue = destination;
        r.outsideHoursAction = 1;
        r.outsideHoursValue = destination;
        ASSERT_EQ(mDao->createInboundRule(mCallTenant, r), DaoResult::Ok) << name;
    }

    void outboundRule(Vantrel::OutboundRuleRecord r)
    {
        ASSERT_EQ(mDao->createOutboundRule(mCallTenant, r), DaoResult::Ok) << r.name;
    }

    /// Numbers starting with 9 leave over `carrier` without their 9; loaded.
    void routeNinesOver(const Vantrel::ProviderRecord& carrier)
    {
        Vantrel::OutboundRuleRecord rule;
        rule.name = "out1";
        rule.numberPrefix = "9";
        rule.routeProvider1 = carrier.id;
        rule.routeStripDigits1 = 1;
        outboundRule(rule);
        reload();
    }

    /// Loads the tenant's providers and rules and waits until they are in place.
    void reload()
    {
        ASSERT_TRUE(mRunner->reloadAllProviders(mCallTenant));
        ASSERT_TRUE(mRunner->drainCommands(30s));
    }

    /// Waits until calls route by the tenant's rules as last changed through the data-access
    /// object (a change is read aside, off the dialog thread).
    void waitRulesApplied()
    {
        std::string any;
        std::map<std::string, std::string> marks;
        ASSERT_EQ(mDao->trunkRulesMarks(any, &marks), DaoResult::Ok);
        const auto mark = marks.find(mCallTenant);
        const std::string current = mark == marks.end() ? std::string() : mark->second;
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] {
                std::optional<std::string> held;
                EXPECT_TRUE(mRunner->withTrunks([&](TrunkManager& trunks) { held = trunks.heldRulesMark(mCallTenant); },
                                                30s));
                return held == current;
            },
            30s))
            << "the rules answering to mark '" << current << "' were not swapped in";
    }
    /// SIPp calling `number` at the PBX from `ip`, as `caller` (the provider's caller id).
    std::vector<std::string> fromAddress(const std::string& scenario, const std::string& number, const std::string& ip,
                                         const std::string& caller, const std::string& domain = {})
    {
        return {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario, "-i", ip, "-p",
                std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", number, "-key", "domain",
                domain.empty() ? "127.0.0.1:" + std::to_string(mSipPort) : domain, "-key", "hops", "70", "-key",
                "caller", caller};
    }

    /// A refusal scenario expecting `status`, written into the case's folder.
    std::string refusedWith(int status)
    {
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, std::to_string(status));
        const fs::path file = mFolder.path() / ("refused" + std::to_string(status) + ".xml");
        std::ofstream(file) << scenario;
        return file.string();
    }

    /// The provider's side of an outbound call: SIPp at 127.0.0.2:port answering, every
    /// message it saw written to its message file.
    std::unique_ptr<Sipp> providerAnswering(const std::string& name, std::uint16_t port,
                                            const char* scenario = "call_uas.xml")
    {
        return std::make_unique<Sipp>(
            mFolder.path(), name,
            std::vector<std::string>{"-sf", dataFile(scenario), "-i", kProviderHost, "-p", std::to_string(port),
                                     "-m", "1", "-trace_msg", "-message_file",
                                     (mFolder.path() / (name + "-messages.txt")).string()});
    }
    std::string messagesOf(const std::string& name) { return readFile(mFolder.path() / (name + "-messages.txt")); }

    /// What the trunks hold for a URI, read on the dialog thread.
    struct TrunkView {
        bool listed = false;
        bool ended = false;
        std::vector<std::string> contacts;
        bool hostTrusted = false;
        std::size_t registrations = 0;
        std::string providerName;
    };
    TrunkView view(const sip::Uri& uri, const std::string& providerId, const std::string& host = "127.0.0.1")
    {
        TrunkView v;
        EXPECT_TRUE(mRunner->withTrunks(
            [&](TrunkManager& trunks) {
                v.registrations = trunks.registry().size();
                v.hostTrusted = trunks.isTrunkHost(host);
                if (const auto* p = trunks.provider(providerId))
                    v.providerName = p->name;
                SipRegistration* r = trunks.findTrunkRegistration(uri);
                if (r == nullptr)
                    return;
                v.listed = true;
                v.ended = r->ended();
                for (const auto& c : r->getRegisteredContacts())
                    v.contacts.push_back(c.uri.toString());
            },
            30s));
        return v;
    }

    /// The gateway's side of the management RPC: TLS to the runner's port, checked against
    /// the PBX's certificate.
    using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;
    std::unique_ptr<Stub> gatewayStub()
    {
        std::shared_ptr<grpc::Channel> channel;
        EXPECT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mRunner->rpcPort()),
                                                              (mBin / "server.crt").string(), "pbx.vantrel.test",
                                                              channel),
                  Vantrel::rpc::RpcCode::Ok);
        return Vantrel::pbxserver::PBXServerRPC::NewStub(channel);
    }
    /// One call of `method`; the reply (empty when the call itself failed, which fails the case).
    template <typename Req, typename Rep>
    static Rep send(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Rep*),
                    const Req& request)
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        Rep reply;
        const grpc::Status status = (stub.*method)(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }

    std::vector<std::string> mProviderIds;
};

/// The realm the provider challenges with: its host, or a name of its own.
class PbxTrunkRegistration : public PbxTrunkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PbxTrunkRegistration, registersShowsRegisteredAndUnregistersOnUnload)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}}, GetParam());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto record = provider("kam", true, kamailio.port, "Trunk-Secret7");
    const sip::Uri uri = trunkUri(record);
    ASSERT_TRUE(mRunner->reloadProvider(mCallTenant, record.id));

    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mRunner->statsCache()->isProviderRegistered(uri); }, 60s))
        << kamailio.log();
    // The provider logs the binding after its 2xx left: wait for the line.
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=120 ua=Vantrel PBX 8.1"); }, 30s))
        << kamailio.log();
    auto v = view(uri, record.id);
    EXPECT_TRUE(v.listed);
    EXPECT_EQ(v.providerName, "kam");
    // The registrar's 2xx listed our binding: the PBX's own transport.
    ASSERT_EQ(v.contacts.size(), 1U) << kamailio.log();
    EXPECT_NE(v.contacts[0].find("127.0.0.1:" + std::to_string(mSipPort)), std::string::npos) << v.contacts[0];
    EXPECT_FALSE(v.hostTrusted);   // a registering trunk is trusted by its flow, not its host

    // A second load of the same trunk keeps its registration: no second REGISTER binding.
    ASSERT_TRUE(mRunner->reloadAllProviders(mCallTenant));
    v = view(uri, record.id);
    EXPECT_TRUE(v.listed);
    EXPECT_EQ(v.registrations, 1U);

    ASSERT_TRUE(mRunner->unRegisterProvider(mCallTenant, record.id));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("user=acct7 expires=0"); }, 60s)) << kamailio.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !mRunner->statsCache()->isProviderRegistered(uri); }, 60s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !view(uri, record.id).listed; }, 60s));
    EXPECT_TRUE(view(uri, record.id).providerName.empty());
}

INSTANTIATE_TEST_SUITE_P(Realms, PbxTrunkRegistration, ::testing::Values("$td", "provider.example"),
                         [](const auto& info) { return std::string(info.index == 0 ? "host" : "own"); });

TEST_F(PbxTrunkTest, aTrunkCreatedThroughTheManagementRpcRegistersAndItsDestroyUnregisters)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    // The gateway stores the row, then tells the PBX.
    const auto record = provider("kamrpc", true, kamailio.port, "Trunk-Secret7");
    const sip::Uri uri = trunkUri(record);
    auto stub = gatewayStub();
    Vantrel::pbxserver::ProvidersCreateReq create;
    create.set_tenantid(mCallTenant);
    create.set_providerid(record.id);
    EXPECT_EQ(send(*stub, &Stub::ProvidersCreate, create).retcode(), 0U);

    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mRunner->statsCache()->isProviderRegistered(uri); }, 60s))
        << kamailio.log();
    // The provider logs a REGISTER only once its digest check passed.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=120"); }, 30s))
        << kamailio.log();
    EXPECT_FALSE(kamailio.saw("PROVIDER-REFUSED"));
    const auto statusOf = [&](const std::string& id) {
        Vantrel::pbxserver::ProvidersListReq list;
        list.set_tenantid(mCallTenant);
        list.set_pagination(1);
        list.set_pagesize(100);
        const auto reply = send(*stub, &Stub::ProvidersList, list);
        EXPECT_EQ(reply.retcode(), 0U) << reply.description();
        for (const auto& p : reply.providers())
            if (p.id() == id)
                return p.status();
        return std::string("not listed");
    };
    EXPECT_EQ(statusOf(record.id), "Registered");

    // Destroyed as the gateway does it: the row and its cache entry go first, then the PBX
    // un-registers the trunk it loaded and forgets it.
    ASSERT_EQ(mDao->deleteProvider(mCallTenant, record.id), DaoResult::Ok);
    Vantrel::pbxserver::ProvidersDestroyReq destroy;
    destroy.set_tenantid(mCallTenant);
    destroy.set_providerid(record.id);
    destroy.set_authid(record.authId);
    destroy.set_hostname(record.hostName);
    destroy.set_port(static_cast<std::uint32_t>(record.port));
    EXPECT_EQ(send(*stub, &Stub::ProvidersDestroy, destroy).retcode(), 0U);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("user=acct7 expires=0"); }, 60s)) << kamailio.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !mRunner->statsCache()->isProviderRegistered(uri); }, 60s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !view(uri, record.id).listed; }, 60s));
    EXPECT_EQ(statusOf(record.id), "not listed");
}

TEST_F(PbxTrunkTest, newCredentialsUnregisterTheOldAccountAndRegisterTheNew)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}, {"acct8", "Trunk-Secret8"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto before = provider("kamupd", true, kamailio.port, "Trunk-Secret7");
    ASSERT_TRUE(mRunner->reloadProvider(mCallTenant, before.id));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=120"); }, 60s))
        << kamailio.log();

    // The gateway stores the new account, then sends the old and the new values.
    auto after = before;
    after.authId = "acct8";
    ASSERT_EQ(Vantrel::encryptPassword("Trunk-Secret8", after.password), Vantrel::PasswordCipherResult::Ok);
    ASSERT_EQ(mDao->updateProvider(mCallTenant, before.id, after), DaoResult::Ok);
    Vantrel::pbxserver::ProvidersUpdateReq update;
    update.set_tenantid(mCallTenant);
    update.set_providerid(before.id);
    update.set_oldauthid("acct7");
    update.set_authid("acct8");
    update.set_oldpassword("Trunk-Secret7");
    update.set_password("Trunk-Secret8");
    update.set_oldhostname(before.hostName);
    update.set_hostname(after.hostName);
    update.set_oldport(static_cast<std::uint32_t>(before.port));
    update.set_port(static_cast<std::uint32_t>(after.port));
    update.set_old_request_register(true);
    update.set_request_register(true);
    auto stub = gatewayStub();
    EXPECT_EQ(send(*stub, &Stub::ProvidersUpdate, update).retcode(), 0U);

    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=0"); }, 60s))
        << kamailio.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct8 expires=120"); }, 60s))
        << kamailio.log();
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->isProviderRegistered(trunkUri(after)); }, 60s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !view(trunkUri(before), before.id).listed; }, 60s));
    EXPECT_EQ(view(trunkUri(after), after.id).providerName, "kamupd");
}

TEST_F(PbxTrunkTest, trunksImportedFromAFileRegister)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    // A file of the tenant's trunks, exported and then imported again into an empty table.
    const auto record = provider("kamcsv", true, kamailio.port, "Trunk-Secret7");
    const std::string options = "{\"tenant_id\":\"" + mCallTenant + "\"}";
    const std::string file = (mFolder.path() / "providers.csv").string();
    ASSERT_EQ(mDao->exportCsv(Vantrel::CsvTransfer{3, file, options}), 0);
    ASSERT_EQ(mDao->deleteProvider(mCallTenant, record.id), DaoResult::Ok);
    ASSERT_EQ(mDao->importCsv(Vantrel::CsvTransfer{3, file, options}), 0) << readFile(file);
    Vantrel::pbxserver::ProvidersImportReq imported;
    imported.set_tenantid(mCallTenant);
    auto stub = gatewayStub();
    EXPECT_EQ(send(*stub, &Stub::ProvidersImport, imported).retcode(), 0U);

    EXPECT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=120"); }, 60s))
        << readFile(file) << kamailio.log();
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->isProviderRegistered(trunkUri(record)); }, 60s));
    EXPECT_FALSE(kamailio.saw("PROVIDER-REFUSED"));
}

TEST_F(PbxTrunkTest, refusedCredentialsLeaveTheTrunkListedAndUnregistered)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto record = provider("kamwrong", true, kamailio.port, "not-the-secret");
    const sip::Uri uri = trunkUri(record);
    ASSERT_TRUE(mRunner->reloadProvider(mCallTenant, record.id));

    ASSERT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REFUSED user=acct7"); }, 60s))
        << kamailio.log();
    ASSERT_TRUE(mRunner->drainCommands(30s));
    const auto v = view(uri, record.id);
    EXPECT_TRUE(v.listed);
    EXPECT_FALSE(v.ended);
    EXPECT_TRUE(v.contacts.empty());
    EXPECT_FALSE(mRunner->statsCache()->isProviderRegistered(uri));
    EXPECT_FALSE(kamailio.saw("PROVIDER-REGISTER"));
    // Refused means refused: the fresh nonce of each challenge is no reason to answer again
    // (a loop sent thousands); the next try waits for the retry time.
    const std::string log = kamailio.log();
    std::size_t refusals = 0;
    for (auto at = log.find("PROVIDER-REFUSED"); at != std::string::npos; at = log.find("PROVIDER-REFUSED", at + 1))
        ++refusals;
    EXPECT_LE(refusals, 2U) << log;
}

TEST_F(PbxTrunkTest, ipTrunksAreTrustedByHostUntilUnloaded)
{
    const std::uint16_t port = Vantrel::test::freeUdpPorts(1).at(0);
    const auto first = ipProvider("ip1", port);
    const auto second = ipProvider("ip2", 5060);
    reload();
    const sip::Uri firstUri = trunkUri(first);
    const sip::Uri secondUri = trunkUri(second);
    EXPECT_EQ(secondUri.toString(), "sip:127.0.0.2");
    // The two trunks at one host share its access-list entry.
    const std::string aclRows = "SELECT count(*) FROM acl WHERE addr_or_peer_name = '127.0.0.2'";
    EXPECT_EQ(sqlCount(aclRows), 1);

    auto v = view(firstUri, first.id, kProviderHost);
    EXPECT_TRUE(v.listed);
    EXPECT_TRUE(v.hostTrusted);
    EXPECT_EQ(v.providerName, "ip1");
    // An IP trunk's only contact is its own URI, however often it is asked.
    ASSERT_EQ(v.contacts, std::vector<std::string>{firstUri.toString()});
    ASSERT_EQ(view(firstUri, first.id, kProviderHost).contacts, std::vector<std::string>{firstUri.toString()});
    EXPECT_TRUE(view(secondUri, second.id, kProviderHost).listed);

    // Header rule updates change the loaded provider's slots in memory (names without
    // regard to case); an unknown slot or a provider not loaded changes nothing.
    ASSERT_TRUE(mRunner->updateOutboundParameters(
        first.id, {{"SIP_MSG_FROM_USER", {"outbound_caller_id", ""}}, {"sip_msg_no_such_slot", {"custom_field", "x"}}}));
    ASSERT_TRUE(mRunner->updateOutboundParameters("not-loaded", {{"sip_msg_from_user", {"userid_auth", ""}}}));
    std::string fromUser;
    std::size_t customSlots = 0;
    ASSERT_TRUE(mRunner->withTrunks(
        [&](TrunkManager& trunks) {
            const auto* p = trunks.provider(first.id);
            ASSERT_NE(p, nullptr);
            fromUser = p->outboundParams[8].variable;
            for (const auto& slot : p->outboundParams)
                customSlots += slot.customValue == "x" ? 1 : 0;
        },
        30s));
    EXPECT_EQ(fromUser, "outbound_caller_id");
    EXPECT_EQ(customSlots, 0U);

    // Unloading one leaves the other (and its trust and access-list entry) in place.
    ASSERT_TRUE(mRunner->unRegisterProvider(mCallTenant, first.id));
    v = view(firstUri, first.id, kProviderHost);
    EXPECT_FALSE(v.listed);
    EXPECT_TRUE(v.hostTrusted);
    EXPECT_EQ(sqlCount(aclRows), 1);
    EXPECT_TRUE(view(secondUri, second.id, kProviderHost).listed);
    ASSERT_TRUE(mRunner->unRegisterProvider(mCallTenant, second.id));
    v = view(secondUri, second.id, kProviderHost);
    EXPECT_FALSE(v.listed);
    EXPECT_FALSE(v.hostTrusted);
    EXPECT_EQ(v.registrations, 0U);
    EXPECT_EQ(sqlCount(aclRows), 0);
}

// --- settings reload ------------------------------------------------------------------

/// The session timer settings as the case found them are stored again after it.
class PbxTrunkSettings : public PbxTrunkTest {
protected:
    void beforeRun(RunnerOptions& options) override
    {
        PbxTrunkTest::beforeRun(options);
        ASSERT_EQ(mDao->getSystemSettings(mSaved), DaoResult::Ok);
    }
    void TearDown() override
    {
        PbxTrunkTest::TearDown();
        setSessionTimer(mSaved.system.enable_session_timer, mSaved.system.session_timer_duration);
    }
    void setSessionTimer(bool enabled, std::uint32_t duration)
    {
        sql(std::string("UPDATE setting SET value = '") + (enabled ? "TRUE" : "FALSE") +
            "' WHERE name = 'enable_session_timer'");
        sql("UPDATE setting SET value = '" + std::to_string(duration) + "' WHERE name = 'session_timer_duration'");
    }

    /// What a trunk's profile holds, read on the dialog thread.
    struct ProfileView {
        bool loaded = false;
        std::uint32_t sessionTime = 0;
        sip::SessionTimerRefresher refresher{};
        std::string from;
        std::vector<std::string> credentialUsers;
        std::uint32_t registrationTime = 0;
        std::uint32_t retryTime = 0;
        std::string userAgent;
    };
    ProfileView profileOf(const sip::Uri& uri)
    {
        ProfileView v;
        EXPECT_TRUE(mRunner->withTrunks(
            [&](TrunkManager& trunks) {
                const SipRegistration* r = trunks.findTrunkRegistration(uri);
                if (r == nullptr)
                    return;
                const ProviderProfile& p = *r->profile();
                v.loaded = true;
                v.sessionTime = p.defaultSessionTime;
                v.refresher = p.sessionTimerRefresher;
                v.from = p.defaultFrom.uri.toString();
                for (const auto& c : p.credentials)
                    v.credentialUsers.push_back(c.user + "@" + c.host);
                v.registrationTime = p.defaultRegistrationTime;
                v.retryTime = p.defaultRegistrationRetryTime;
                v.userAgent = p.userAgent;
            },
            30s));
        return v;
    }

    Vantrel::PbxSettings mSaved;
};

// The trunks' profiles are copies of the master profile made at load: a reload of the
// settings reaches them too, and leaves the trunk's own account and timers as they were.
TEST_F(PbxTrunkSettings, aReloadGivesLoadedTrunksTheNewSessionTimerAndKeepsTheirAccount)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto registering = provider("kam", true, kamailio.port, "Trunk-Secret7");
    const auto ip = ipProvider("ip1", Vantrel::test::freeUdpPorts(1).at(0));
    setSessionTimer(false, 120);
    ASSERT_TRUE(mRunner->updateSettings());
    reload();

    std::map<std::string, ProfileView> atLoad;
    for (const auto& record : {registering, ip}) {
        atLoad[record.id] = profileOf(trunkUri(record));
        ASSERT_TRUE(atLoad[record.id].loaded) << record.name;
        EXPECT_EQ(atLoad[record.id].sessionTime, 0U) << record.name;
    }
    EXPECT_EQ(atLoad[registering.id].credentialUsers, std::vector<std::string>{"acct7@127.0.0.1"});
    EXPECT_EQ(atLoad[registering.id].registrationTime, 120U);

    const struct {
        bool enabled;
        std::uint32_t duration;
        std::uint32_t sessionTime;
        sip::SessionTimerRefresher refresher;
    } steps[] = {{true, 1800, 1800, sip::SessionTimerRefresher::PreferLocal},
                 {true, 30, 90, sip::SessionTimerRefresher::PreferLocal},
                 {false, 1800, 0, sip::UserProfile().sessionTimerRefresher}};
    for (const auto& step : steps) {
        setSessionTimer(step.enabled, step.duration);
        ASSERT_TRUE(mRunner->updateSettings());
        ASSERT_TRUE(mRunner->drainCommands(30s));
        for (const auto& record : {registering, ip}) {
            const ProfileView now = profileOf(trunkUri(record));
            const ProfileView& before = atLoad[record.id];
            const std::string row = record.name + " after " + (step.enabled ? "on " : "off ") +
                                    std::to_string(step.duration);
            ASSERT_TRUE(now.loaded) << row;
            EXPECT_EQ(now.sessionTime, step.sessionTime) << row;
            EXPECT_EQ(now.refresher, step.refresher) << row;
            EXPECT_EQ(now.from, before.from) << row;
            EXPECT_EQ(now.credentialUsers, before.credentialUsers) << row;
            EXPECT_EQ(now.registrationTime, before.registrationTime) << row;
            EXPECT_EQ(now.retryTime, before.retryTime) << row;
            EXPECT_EQ(now.userAgent, before.userAgent) << row;
        }
    }
}

// --- calls in from trunks -------------------------------------------------------------

struct InboundCase {
    const char* name;
    const char* mask;
    const char* dialled;
    std::int32_t limit;       // of "carrier"
    int status;               // 200: 102 rings and answers
    const char* trunk = "carrier";   // the trunk the call is recorded for
    // "carrier2", a second IP trunk at the same host, exists.
    bool twoTrunks = false;
    const char* listed = "carrier";   // the trunks the rule lists (the database keeps no order)
    const char* toNames = "";         // the trunk To names ("" the number at the PBX)
    const char* source = "127.0.0.2";
    const char* domain = "";    // From and request URI host ("" the PBX)
};
std::ostream& operator<<(std::ostream& os, const InboundCase& c) { return os << c.name; }

class PbxTrunkInbound : public PbxTrunkTest, public ::testing::WithParamInterface<InboundCase> {
protected:
    /// The scenario with To naming the host and port in the key "totrunk".
    std::string namingTrunkInTo(const std::string& scenarioFile)
    {
        std::string scenario = readFile(scenarioFile);
        const std::string to = "To: <sip:[service]@[domain]>";
        scenario.replace(scenario.find(to), to.size(), "To: <sip:[totrunk]>");
        const fs::path file = mFolder.path() / ("to_" + fs::path(scenarioFile).filename().string());
        std::ofstream(file) << scenario;
        return file.string();
    }
};

TEST_P(PbxTrunkInbound, anIpProviderIsKnownByItsAddressAndRoutedByTheMask)
{
    const auto& c = GetParam();
    const auto ports = Vantrel::test::freeUdpPorts(2);
    std::map<std::string, Vantrel::ProviderRecord> trunks;
    trunks.emplace("carrier", ipProvider("carrier", ports[0], c.limit));
    if (c.twoTrunks)
        trunks.emplace("carrier2", ipProvider("carrier2", ports[1]));
    std::string listed;
    std::istringstream names(c.listed);
    for (std::string name; std::getline(names, name, ';');)
        listed += (listed.empty() ? "" : ";") + trunks.at(name).id;
    inboundRule("in1", c.mask, listed, "102");
    reload();

    const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
    std::unique_ptr<Sipp> callee;
    if (c.status == 200) {
        callee = std::make_unique<Sipp>(mFolder.path(), "callee",
                                        std::vector<std::string>{"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1",
                                                                 "-p", std::to_string(calleePort), "-m", "1"});
        bind("102", calleePort);
    }
    // No challenge: call_uac.xml knows no 407.
    std::string scenario = c.status == 200 ? dataFile("call_uac.xml") : refusedWith(c.status);
    if (*c.toNames != '\0')
        scenario = namingTrunkInTo(scenario);
    auto args = fromAddress(scenario, c.dialled, c.source, "0301999", c.domain);
    if (*c.toNames != '\0')
        args.insert(args.end(), {"-key", "totrunk", trunkUri(trunks.at(c.toNames)).toString().substr(4)});
    Sipp carrier(mFolder.path(), "carrier", args);
    ASSERT_EQ(carrier.wait(120s), 0) << carrier.screen() << carrier.log();
    if (!callee)
        return;
    ASSERT_EQ(callee->wait(120s), 0) << callee->screen() << callee->log();
    const std::string callId = capture(carrier.log(), "CALLID ([^ ]+)");
    ASSERT_FALSE(callId.empty());
    // The record names the trunk and the number the provider called.
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            return rows("call_id = '" + callId + "' AND direction = 'inbound' AND trunk_name = '" + c.trunk +
                        "' AND callee = '102'") == 1;
        },
        30s));
    // The caller came over the trunk (2), the callee is inside (1).
    EXPECT_EQ(sql("SELECT caller_type || ' ' || callee_type FROM cdr_detail WHERE call_id = '" + callId + "'"), "2 1");
    // The trunk's place in its call count went with the call.
    int active = -1;
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            (void)mRunner->withTrunks(
                [&](TrunkManager& t) { active = t.activeCalls(trunkUri(trunks.at(c.trunk)).aor()); }, 30s);
            return active == 0;
        },
        30s));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, PbxTrunkInbound,
    ::testing::Values(
        InboundCase{"prefixMask", "0301*", "0301234", -1, 200},
        InboundCase{"rangeMask", "100-199", "150", -1, 200},
        InboundCase{"outsideTheRange", "100-199", "200", -1, 404},
        InboundCase{"noMaskMatches", "0302*", "0301234", -1, 404},
        InboundCase{"atTheTrunksLimit", "*", "0301234", 0, 503},
        // The source alone cannot tell two IP trunks at one host apart: the rule's trunk
        // at that host carries the call.
        InboundCase{"sourceAloneFindsTheRulesTrunkAtTheHost", "*", "0301234", -1, 200, "carrier2", true, "carrier2"},
        // To names the trunk the provider called: that one carries the call, whichever
        // the rule's list gives first.
        InboundCase{"toNamesTheTrunk", "*", "0301234", -1, 200, "carrier", true, "carrier2;carrier", "carrier"},
        InboundCase{"toNamesTheOtherTrunk", "*", "0301234", -1, 200, "carrier2", true, "carrier2;carrier", "carrier2"},
        InboundCase{"toNamesATrunkAtItsLimit", "*", "0301234", 0, 503, "carrier", true, "carrier2;carrier", "carrier"},
        // Naming a trunk or its host from another address earns a challenge.
        InboundCase{"strangerNamingTheTrunkInTo", "*", "0301234", -1, 407, "carrier", true, "carrier2;carrier",
                    "carrier", "127.0.0.3"},
        InboundCase{"strangerClaimingTheTrunksHost", "*", "0301234", -1, 407, "carrier", false, "carrier", "",
                    "127.0.0.3", "127.0.0.2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Call records are written over a connection of their own: while one waits for its table
// (locked here), the dialog thread still reads the trunk's rules and routes the next call.
TEST_F(PbxTrunkTest, aTrunkCallIsRoutedWhileACallRecordWaits)
{
    const auto trunk = ipProvider("carrier", Vantrel::test::freeUdpPorts(1).at(0));
    inboundRule("in1", "0301*", trunk.id, "102");
    reload();
    const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
    Sipp callee(mFolder.path(), "callee",
                {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "2"});
    bind("102", calleePort);

    const auto s = dbSettings();
    pqxx::connection locker("host=" + s.hostAddress + " port=" + std::to_string(s.port) + " dbname=" + s.database +
                            " user=" + s.user + " password=" + s.password);
    pqxx::work lock(locker);
    lock.exec("LOCK TABLE cdr_detail IN ACCESS EXCLUSIVE MODE");
    Sipp first(mFolder.path(), "first", fromAddress(dataFile("call_uac.xml"), "0301234", kProviderHost, "0301999"));
    ASSERT_EQ(first.wait(120s), 0) << first.screen() << first.log();
    // The first call's record now waits for the table.
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            return sqlCount("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                            "WHERE c.relname = 'cdr_detail' AND NOT l.granted") > 0;
        },
        30s));
    Sipp second(mFolder.path(), "second", fromAddress(dataFile("call_uac.xml"), "0301234", kProviderHost, "0301999"));
    const int secondCode = second.wait(120s);
    lock.abort();
    ASSERT_EQ(secondCode, 0) << second.screen() << second.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    // Both records follow once the table is free.
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("direction = 'inbound' AND trunk_name = 'carrier' AND callee = '102'") == 2; }, 30s));
}

TEST_F(PbxTrunkTest, aRegisteredProviderCallsTheContactItWasGiven)
{
    TrunkProvider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto record = provider("kam", true, kamailio.port, "Trunk-Secret7");
    inboundRule("fromkam", "acct*", record.id, "102");
    reload();
    ASSERT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->isProviderRegistered(trunkUri(record)); }, 60s))
        << kamailio.log();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7"); }, 30s));

    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("call_uas.xml"), "102"));
    // Someone calls the account at the provider; the provider proxies to our contact and
    // stays in the path (its Record-Route becomes the Route of the ACK and BYE).
    std::string routed = readFile(dataFile("call_uac.xml"));
    TrunkProvider::replaceAll(routed, "Max-Forwards: 70\n", "[routes]\nMax-Forwards: 70\n");
    const fs::path routedFile = mFolder.path() / "routed_uac.xml";
    std::ofstream(routedFile) << routed;
    const std::string at = "127.0.0.1:" + std::to_string(kamailio.port);
    Sipp outsider(mFolder.path(), "outsider",
                  {at, "-sf", routedFile.string(), "-i", "127.0.0.1", "-p",
                   std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", "acct7", "-key", "domain", at,
                   "-key", "hops", "70", "-key", "caller", "0301999"});
    ASSERT_EQ(outsider.wait(120s), 0) << outsider.screen() << outsider.log() << kamailio.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(outsider.log(), "CALLID ([^ ]+)");
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND direction = 'inbound' AND trunk_name = 'kam'") == 1; },
        30s));
}

// --- messages and subscriptions in from trunks ----------------------------------------

/// A registered trunk (kamailio its registrar) whose provider sends MESSAGE and SUBSCRIBE
/// to the contact we registered with it (our account at the PBX) and names the number
/// dialled in To. SIPp plays the provider's proxy at the registrar's address. The tenant's
/// inbound rules send 102 to 102, 103 to 103, and the account itself to 101, where a
/// request routed by its request URI would go.
class PbxTrunkRequest : public PbxTrunkTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PbxTrunkTest::SetUp());
        mProvider = std::make_unique<TrunkProvider>(mFolder.path(),
                                                    std::vector<std::pair<std::string, std::string>>{
                                                        {"acct7", "Trunk-Secret7"}});
        ASSERT_TRUE(mProvider->ready()) << mProvider->log();
        const auto record = provider("kam", true, mProvider->port, "Trunk-Secret7");
        inboundRule("to102", "102", record.id, "102");
        inboundRule("to103", "103", record.id, "103");
        inboundRule("toAccount", "acct*", record.id, "101");
        reload();
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] { return mRunner->statsCache()->isProviderRegistered(trunkUri(record)); }, 60s))
            << mProvider->log();
        const auto contacts = view(trunkUri(record), record.id).contacts;
        ASSERT_EQ(contacts.size(), 1U) << mProvider->log();
        mContact = contacts.front();
    }

    /// `scenario` of the data folder sent to our registered contact instead of to
    /// [service]@[domain] (To still names [service]), written to the case's folder.
    std::string toOurContact(const std::string& scenario, const std::string& text)
    {
        std::string sent = text;
        const std::string line = " sip:[service]@[domain] SIP/2.0";
        sent.replace(sent.find(line), line.size(), " [ruri] SIP/2.0");
        const fs::path file = mFolder.path() / ("contact_" + scenario);
        std::ofstream(file) << sent;
        return file.string();
    }

    /// SIPp as the provider sending `scenario` to our contact, To naming `number`, from
    /// 0301999 at the provider.
    std::vector<std::string> fromProvider(const std::string& scenario, const std::string& number)
    {
        return {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario, "-i", "127.0.0.1", "-p",
                std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", number, "-key", "ruri",
                mContact, "-key", "domain", mProvider->address(), "-key", "caller", "0301999", "-key",
                "fromdomain", mProvider->address(), "-key", "hops", "70"};
    }

    /// A SIPp phone bound as `number` running `scenario` (with the extra arguments).
    Sipp& phone(const std::string& number, const std::string& scenario, std::vector<std::string> extra = {})
    {
        const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
        std::vector<std::string> args{"-sf", dataFile(scenario), "-i", "127.0.0.1", "-p", std::to_string(port),
                                      "-m", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        mPhones[number] = std::make_unique<Sipp>(mFolder.path(), "phone" + number, std::move(args));
        bind(number, port);
        return *mPhones[number];
    }

    std::unique_ptr<TrunkProvider> mProvider;
    std::string mContact;   // the contact the provider's registrar holds for our account
    std::map<std::string, std::unique_ptr<Sipp>> mPhones;
};

/// A MESSAGE from the trunk, To naming `to`: the final answer and the phone it reaches
/// ("" none).
struct TrunkMessageCase {
    const char* name;
    const char* to;
    const char* status;
    const char* reaches;
};
std::ostream& operator<<(std::ostream& os, const TrunkMessageCase& c) { return os << c.name; }

class PbxTrunkMessage : public PbxTrunkRequest, public ::testing::WithParamInterface<TrunkMessageCase> {};

TEST_P(PbxTrunkMessage, isRoutedByTheNumberInToThroughTheInboundRule)
{
    const auto& c = GetParam();
    for (const char* number : {"101", "102", "103"})
        phone(number, "message_target.xml");
    std::string text = readFile(dataFile("request_answered.xml"));
    TrunkProvider::replaceAll(text, "METHOD", "MESSAGE");
    Sipp sender(mFolder.path(), "provider",
                [&] {
                    auto args = fromProvider(toOurContact("message.xml", text), c.to);
                    args.insert(args.end(), {"-key", "hdr1", "Content-Type: text/plain", "-key", "hdr2",
                                             "X-Unused: 2", "-key", "hdr3", "X-Unused: 3", "-key", "body",
                                             "hello from outside"});
                    return args;
                }());
    ASSERT_EQ(sender.wait(60s), 0) << sender.screen() << sender.log();
    EXPECT_EQ(capture(sender.log(), "FINAL ([0-9]+)"), c.status) << sender.log();
    for (const auto& [number, target] : mPhones) {
        const std::string log = target->log();
        if (number != c.reaches) {
            EXPECT_EQ(log.find("GOT "), std::string::npos) << number << ": " << log;
            continue;
        }
        EXPECT_NE(log.find("BODY hello from outside"), std::string::npos) << number << ": " << log;
        // The phone sees the outside sender as the sender.
        EXPECT_NE(capture(log, "From: *([^\\n]*?) BODY").find("sip:0301999@127.0.0.1"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, PbxTrunkMessage,
    ::testing::Values(TrunkMessageCase{"toNamesAnExtension", "102", "200", "102"},
                      TrunkMessageCase{"toNamesAnotherExtension", "103", "200", "103"},
                      TrunkMessageCase{"noRuleForTheNumberInTo", "199", "404", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PbxTrunkRequest, aSubscribeIsRelayedToThePhoneOfTheNumberInTo)
{
    // "ua-profile" is relayed whatever the presence mode.
    Sipp& watched = phone("102", "relay_target.xml", {"-key", "note", "at-the-desk"});
    Sipp& account = phone("101", "relay_target.xml", {"-key", "note", "never"});
    const std::string block = readFile(dataFile("relay_notify_block.xml"));
    const std::string text = fillMarkers(readFile(dataFile("relay_watcher.xml")),
                                         {{"@FIRST@", block}, {"@AFTER_REFRESH@", block + block}, {"@NOTIFY@", block}});
    auto args = fromProvider(toOurContact("relay_watcher.xml", text), "102");
    args.insert(args.end(), {"-key", "event", "ua-profile", "-key", "hdr1", "Expires: 120"});
    Sipp subscriber(mFolder.path(), "provider", args);
    ASSERT_EQ(subscriber.wait(60s), 0) << subscriber.screen() << subscriber.log();
    ASSERT_EQ(watched.wait(30s), 0) << watched.screen() << watched.log();
    // The subscriber got the watched phone's state through the relay.
    EXPECT_NE(subscriber.log().find("at-the-desk"), std::string::npos) << subscriber.log();
    const std::string got = watched.log();
    EXPECT_TRUE(std::regex_search(got, std::regex("Event: +ua-profile"))) << got;
    EXPECT_NE(got.find("sip:0301999@127.0.0.1"), std::string::npos) << got;
    EXPECT_EQ(account.log().find("SUBSCRIBE "), std::string::npos) << account.log();
}

/// The provider's challenge of a request the PBX sends back on a dialog the provider
/// opened, written in for `method`: the retry must carry the trunk's account, as the
/// requests of the dialogs the PBX opens towards the trunk do.
std::string challengedBy(const std::string& method)
{
    return fillMarkers(readFile(dataFile("challenge_block.xml")), {{"@METHOD@", method}});
}

TEST_F(PbxTrunkRequest, theNotifyRelayedToTheProviderAnswersItsChallengeWithTheTrunkAccount)
{
    Sipp& watched = phone("102", "relay_target.xml", {"-key", "note", "at-the-desk"});
    const std::string block = readFile(dataFile("relay_notify_block.xml"));
    const std::string text =
        fillMarkers(readFile(dataFile("relay_watcher.xml")),
                    {{"@FIRST@", challengedBy("NOTIFY")}, {"@AFTER_REFRESH@", block + block}, {"@NOTIFY@", block}});
    auto args = fromProvider(toOurContact("challenged_watcher.xml", text), "102");
    args.insert(args.end(), {"-key", "event", "ua-profile", "-key", "hdr1", "Expires: 120"});
    Sipp subscriber(mFolder.path(), "provider", args);
    ASSERT_EQ(subscriber.wait(90s), 0) << subscriber.screen() << subscriber.log();
    ASSERT_EQ(watched.wait(30s), 0) << watched.screen() << watched.log();
    const std::string log = subscriber.log();
    EXPECT_EQ(capture(log, "AUTHORIZED NOTIFY user=([^ ]+)"), "acct7") << log;
    const std::string body = capture(log, "AUTHORIZED NOTIFY user=[^ ]+ BODY ([\\s\\S]*?)\\s+ENDAUTHORIZED");
    EXPECT_NE(body.find("at-the-desk"), std::string::npos) << log;
    // The retry is a new request of the dialog: it and every NOTIFY after it count on.
    std::vector<unsigned long> numbers;
    const std::regex number("CSEQ ([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoul((*it)[1]));
    EXPECT_EQ(numbers.size(), 5U) << log;
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()), numbers.end()) << log;
}

TEST_F(PbxTrunkRequest, theByeOfACallInFromTheProviderAnswersItsChallengeWithTheTrunkAccount)
{
    Sipp& callee = phone("102", "callee_bye_uas.xml");
    std::string text = readFile(dataFile("callee_bye_uac.xml"));
    const auto bye = text.find("<recv request=\"BYE\">");
    const auto end = text.find("<timewait", bye);
    ASSERT_TRUE(bye != std::string::npos && end != std::string::npos);
    text.replace(bye, end - bye, challengedBy("BYE"));
    Sipp caller(mFolder.path(), "provider", fromProvider(toOurContact("challenged_caller.xml", text), "102"));
    ASSERT_EQ(callee.wait(90s), 0) << callee.screen() << callee.log();
    ASSERT_EQ(caller.wait(90s), 0) << caller.screen() << caller.log();
    EXPECT_EQ(capture(caller.log(), "AUTHORIZED BYE user=([^ ]+)"), "acct7") << caller.log();
}

// A subscription the PBX serves itself (the mailbox of an extension of the tenant To and
// From name) sends its NOTIFYs with the trunk's account as a relayed one does.
TEST_F(PbxTrunkRequest, theNotifyOfAMailboxSubscriptionAnswersTheProvidersChallengeWithTheTrunkAccount)
{
    const std::string block = readFile(dataFile("relay_notify_block.xml"));
    const std::string text =
        fillMarkers(readFile(dataFile("relay_watcher.xml")),
                    {{"@FIRST@", challengedBy("NOTIFY")}, {"@AFTER_REFRESH@", block}, {"@NOTIFY@", block}});
    auto args = fromProvider(toOurContact("challenged_mailbox_watcher.xml", text), "102");
    for (const char* key : {"domain", "fromdomain"}) {
        const auto at = std::find(args.begin(), args.end(), key);
        ASSERT_TRUE(at != args.end() && at + 1 != args.end()) << key;
        *(at + 1) = mDomain;
    }
    args.insert(args.end(), {"-key", "event", "message-summary", "-key", "hdr1", "Expires: 120"});
    Sipp subscriber(mFolder.path(), "provider", args);
    ASSERT_EQ(subscriber.wait(90s), 0) << subscriber.screen() << subscriber.log();
    const std::string log = subscriber.log();
    EXPECT_EQ(capture(log, "AUTHORIZED NOTIFY user=([^ ]+)"), "acct7") << log;
    const std::string body = capture(log, "AUTHORIZED NOTIFY user=[^ ]+ BODY ([\\s\\S]*?)\\s+ENDAUTHORIZED");
    EXPECT_NE(body.find("sip:102@" + mDomain), std::string::npos) << log;   // the mailbox's summary
}

/// The trunk requests with the PBX logging at INFO into the case's folder.
class PbxTrunkRequestLogged : public PbxTrunkRequest {
protected:
    void beforeRun(RunnerOptions& options) override
    {
        PbxTrunkRequest::beforeRun(options);
        Vantrel::PbxSettings settings;
        ASSERT_EQ(mDao->getSystemSettings(settings), DaoResult::Ok);
        mSavedLevel = settings.system.log_level;
        sql("UPDATE setting SET value = 'INFO' WHERE name = 'log_level'");
    }
    void TearDown() override
    {
        PbxTrunkRequest::TearDown();
        sql("UPDATE setting SET value = '" + mSavedLevel + "' WHERE name = 'log_level'");
    }

    /// The PBX's log up to a line written now: everything logged before is in it.
    std::string logSoFar()
    {
        const std::string marker = "TEST-MARK " + std::to_string(++mMarks);
        VT_LOG_INFO << marker;
        std::string text;
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] {
                text.clear();
                if (fs::exists(mFolder.path() / "data" / "log"))
                    for (const auto& file : fs::directory_iterator(mFolder.path() / "data" / "log"))
                        text += readFile(file.path());
                return text.find(marker) != std::string::npos;
            },
            60s))
            << "the log never showed " << marker;
        return text.substr(0, text.find(marker));
    }
    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string mSavedLevel;
    int mMarks = 0;
};

// The trunk of a new request is recognised once, for the profile of the dialog set it
// opens and for its routing together.
TEST_F(PbxTrunkRequestLogged, theTrunkOfANewRequestIsIdentifiedOnce)
{
    const std::string identified = "getIncomingUserProfile: Selected provider registration";
    const std::size_t atStart = count(logSoFar(), identified);

    Sipp& callee = phone("102", "callee_bye_uas.xml");
    Sipp caller(mFolder.path(), "caller",
                fromProvider(toOurContact("callee_bye_uac.xml", readFile(dataFile("callee_bye_uac.xml"))), "102"));
    ASSERT_EQ(callee.wait(90s), 0) << callee.screen() << callee.log();
    ASSERT_EQ(caller.wait(90s), 0) << caller.screen() << caller.log();
    EXPECT_EQ(count(logSoFar(), identified), atStart + 1) << "an INVITE";

    Sipp& watched = phone("103", "relay_target.xml", {"-key", "note", "at-the-desk"});
    const std::string block = readFile(dataFile("relay_notify_block.xml"));
    const std::string text = fillMarkers(readFile(dataFile("relay_watcher.xml")),
                                         {{"@FIRST@", block}, {"@AFTER_REFRESH@", block + block}, {"@NOTIFY@", block}});
    auto args = fromProvider(toOurContact("relay_watcher.xml", text), "103");
    args.insert(args.end(), {"-key", "event", "ua-profile", "-key", "hdr1", "Expires: 120"});
    Sipp subscriber(mFolder.path(), "provider", args);
    ASSERT_EQ(subscriber.wait(60s), 0) << subscriber.screen() << subscriber.log();
    ASSERT_EQ(watched.wait(30s), 0) << watched.screen() << watched.log();
    EXPECT_EQ(count(logSoFar(), identified), atStart + 2) << "an INVITE and a relayed SUBSCRIBE";
}

// --- calls out through trunks ---------------------------------------------------------

struct OutboundCase {
    const char* name;
    const char* prefix;
    std::int32_t length;
    const char* callers;
    const char* groupOf101;   // the group 101 is put in ("" none); the rule asks for "g1"
    const char* owner;        // "admin": the trunk belongs to the system tenant
    bool global;
    const char* dialled;
    const char* sent;         // the request URI's user the provider sees; "" refused
    int refusal;              // the caller's answer when refused
};
std::ostream& operator<<(std::ostream& os, const OutboundCase& c) { return os << c.name; }

class PbxTrunkOutbound : public PbxTrunkTest, public ::testing::WithParamInterface<OutboundCase> {};

TEST_P(PbxTrunkOutbound, theFirstMatchingRuleChoosesTheTrunkAndRewritesTheNumber)
{
    const auto& c = GetParam();
    const std::string owner = c.owner;
    if (owner == "admin") {
        Vantrel::TenantInfo existing;
        if (mDao->getTenant("admin", existing) != DaoResult::Ok) {
            ASSERT_EQ(mDao->createTenant(tenantNamed("admin")), DaoResult::Ok);
        }
    }
    const auto ports = Vantrel::test::freeUdpPorts(2);
    // The first route entry is at its limit: the call takes the second.
    const auto full = ipProvider("full", ports[0], 0);
    const auto carrier = ipProvider("carrier", ports[1], -1, owner, c.global);
    Vantrel::OutboundRuleRecord rule;
    rule.name = "out1";
    rule.numberPrefix = c.prefix;
    rule.numberLength = c.length;
    rule.extWildcard = c.callers;
    rule.routeProvider1 = full.id;
    rule.routeProvider2 = carrier.id;
    rule.routeStripDigits2 = *c.prefix != '\0' ? 2 : 0;
    rule.routePrepend2 = *c.prefix != '\0' ? "00" : "";
    if (*c.groupOf101 != '\0') {
        // "gx" may not call outside; the rule asks for it, so only that right refuses the call.
        for (const char* id : {"g1", "g2", "gx"}) {
            Vantrel::ExtensionGroupRecord g;
            g.id = id;
            g.name = id;
            g.enableExternal = std::string(id) != "gx";
            ASSERT_EQ(mDao->createExtensionGroup(mCallTenant, g), DaoResult::Ok);
        }
        ASSERT_EQ(mDao->addExtensionGroupMembers(mCallTenant, c.groupOf101, {"101"}), DaoResult::Ok);
        rule.extGroups = std::string(c.groupOf101) == "gx" ? "gx" : "g1";
        if (rule.extGroups == "gx") {
            // Every extension is also in the tenant's default group, which may call outside.
            Vantrel::ExtensionGroupRecord defaults;
            defaults.id = "__DEFAULT_EXTENSION_GROUP__";
            defaults.name = "Default";
            defaults.enableExternal = false;
            ASSERT_EQ(mDao->updateExtensionGroup(mCallTenant, defaults.id, defaults), DaoResult::Ok);
        }
    }
    outboundRule(rule);
    reload();
    if (owner == "admin") {
        ASSERT_TRUE(mRunner->reloadProvider("admin", carrier.id) && mRunner->drainCommands(30s));
    }

    const bool routed = *c.sent != '\0';
    auto uas = routed ? providerAnswering("carrier", ports[1]) : nullptr;
    Sipp caller(mFolder.path(), "caller",
                callerArgs(routed ? dataFile("call_uac.xml") : refusedWith(c.refusal), c.dialled, 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    if (!routed)
        return;
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    const std::string seen = messagesOf("carrier");
    EXPECT_NE(seen.find("INVITE sip:" + std::string(c.sent) + "@127.0.0.2:" + std::to_string(ports[1])),
              std::string::npos)
        << seen;
    const std::string callId = capture(caller.log(), "CALLID ([^ ]+)");
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            return rows("call_id = '" + callId + "' AND direction = 'outbound' AND trunk_name = 'carrier'") == 1;
        },
        30s));
    // The caller is inside (1), the callee reached over the trunk (2).
    EXPECT_EQ(sql("SELECT caller_type || ' ' || callee_type FROM cdr_detail WHERE call_id = '" + callId + "'"), "1 2");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PbxTrunkOutbound,
    ::testing::Values(
        OutboundCase{"prefixStripPrepend", "9", 0, "", "", "", false, "90301234", "00301234", 404},
        OutboundCase{"length", "", 7, "", "", "", false, "0301234", "0301234", 404},
        OutboundCase{"otherLength", "", 7, "", "", "", false, "03012345", "", 404},
        OutboundCase{"callerListed", "", 0, "100-109", "", "", false, "0301234", "0301234", 404},
        OutboundCase{"callerNotListed", "", 0, "200-209;102", "", "", false, "0301234", "", 404},
        OutboundCase{"callerInTheGroup", "", 0, "", "g1", "", false, "0301234", "0301234", 404},
        OutboundCase{"callerInAnotherGroup", "", 0, "", "g2", "", false, "0301234", "", 404},
        OutboundCase{"callerWithoutOutsideRight", "", 0, "", "gx", "", false, "0301234", "", 403},
        OutboundCase{"adminsOwnTrunk", "9", 0, "", "", "admin", false, "90301234", "", 404},
        OutboundCase{"adminsGlobalTrunk", "9", 0, "", "", "admin", true, "90301234", "00301234", 404}),
    [](const auto& info) { return std::string(info.param.name); });

/// One header rule row: slots set (name -> keyword, custom value) and what the provider
/// must see in the INVITE (@PBX@ stands for the PBX's address and port, @PORT@ for its
/// port alone, @GW@ for the provider's address and port).
struct HeaderRow {
    std::map<std::string, std::pair<std::string, std::string>> slots;
    std::string expected;
};

TEST_F(PbxTrunkTest, headerRulesRewriteWhatTheProviderReceives)
{
    const std::uint16_t port = Vantrel::test::freeUdpPorts(1).at(0);
    const auto carrier = ipProvider("carrier", port);
    routeNinesOver(carrier);
    const std::string pbx = "127.0.0.1:" + std::to_string(mSipPort);
    const std::string gw = std::string(kProviderHost) + ":" + std::to_string(port);
    const std::vector<HeaderRow> rows{
        {{{"sip_msg_request_line_user", {"userid_auth", ""}}}, "INVITE sip:acct7@@GW@ SIP/2.0"},
        {{{"sip_msg_from_user", {"custom_field", "4930111"}}}, "From: \"Caller\" <sip:4930111@"},
        {{{"sip_msg_contact_user", {"custom_field", "4930111"}}}, "Contact: <sip:4930111@@PBX@>"},
        {{{"sip_msg_contact_user", {"userid_auth", ""}}}, "Contact: <sip:acct7@@PBX@>"},
        {{{"sip_msg_contact_user", {"called_num", ""}}}, "Contact: <sip:0301234@@PBX@>"},
        {{{"sip_msg_contact_host", {"custom_field", "pbx.example"}}}, "Contact: <sip:101@pbx.example:@PORT@>"},
        {{{"sip_msg_contact_host", {"gw_host_port", ""}}}, "Contact: <sip:101@@GW@>"},
        {{{"sip_msg_contact_host", {"contact_uri", ""}}}, "Contact: <sip:101@@PBX@>"},   // not for this slot
        {{{"sip_msg_from_user", {"caller_num", ""}}}, "From: \"Caller\" <sip:101@"},   // not for this slot
        {{{"sip_msg_from_host", {"dev_host_port", ""}}}, "<sip:101@@PBX@>"},
        {{{"sip_msg_to_display_name", {"caller_display_name", ""}}}, "To: \"Caller\" <sip:0301234@@GW@>"},
        {{{"sip_msg_to_user", {"no_such_keyword", "x"}}}, "To: <sip:0301234@@GW@>"},
        {{{"sip_msg_user_agent_text", {"sip_msg_user_agent_text", "Carrier UA 2"}}}, "User-Agent: Carrier UA 2"},
        {{{"sip_msg_p_asserted_id_display_name", {"caller_display_name", ""}},
          {"sip_msg_p_asserted_id_user", {"caller_num", ""}},
          {"sip_msg_p_asserted_id_host", {"gw_host_port", ""}}},
         "P-Asserted-Identity: \"Caller\" <sip:101@@GW@>"},
        {{{"sip_msg_p_called_party_id_user", {"called_num", ""}},
          {"sip_msg_p_called_party_id_host", {"custom_field", "carrier.example"}}},
         "P-Called-Party-ID: <sip:0301234@carrier.example>"},
    };
    // Only the INVITEs matter: each call hangs up as soon as it is set up.
    const std::string brief = briefCallScenario();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderRow& row = rows[i];
        std::string expected = row.expected;
        TrunkProvider::replaceAll(expected, "@PBX@", pbx);
        TrunkProvider::replaceAll(expected, "@GW@", gw);
        TrunkProvider::replaceAll(expected, "@PORT@", std::to_string(mSipPort));
        ASSERT_TRUE(mRunner->updateOutboundParameters(carrier.id, row.slots));
        const std::string name = "carrier" + std::to_string(i);
        auto uas = providerAnswering(name, port);
        Sipp caller(mFolder.path(), "caller" + std::to_string(i), callerArgs(brief, "90301234", 70));
        ASSERT_EQ(caller.wait(120s), 0) << expected << caller.screen() << caller.log();
        ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
        const std::string seen = messagesOf(name);
        const std::string invite = seen.substr(0, seen.find("ACK sip:"));
        EXPECT_NE(invite.find(expected), std::string::npos) << "row " << i << ": " << expected << "\n" << invite;
        // Back to what the PBX builds for the next row.
        auto reset = row.slots;
        for (auto& [slot, value] : reset)
            value = {"sip_msg_default_value", ""};
        ASSERT_TRUE(mRunner->updateOutboundParameters(carrier.id, reset));
    }
}

/// The PBX behind a NAT with a public address of its own (public-network mode).
class PbxTrunkPublicAddress : public PbxTrunkTest {
protected:
    void beforeRun(RunnerOptions& o) override
    {
        PbxTrunkTest::beforeRun(o);
        Vantrel::PbxSettings settings;
        (void)mDao->getSystemSettings(settings);
        mSaved = settings;
        sql("UPDATE setting SET value = 'public_network' WHERE name = 'pbx_mode'");
        sql("UPDATE setting SET value = '192.0.2.10' WHERE name = 'pbx_ipv4'");
    }
    void TearDown() override
    {
        PbxTrunkTest::TearDown();
        sql("UPDATE setting SET value = '" + mSaved.system.pbx_mode + "' WHERE name = 'pbx_mode'");
        sql("UPDATE setting SET value = '" + mSaved.system.pbx_ipv4 + "' WHERE name = 'pbx_ipv4'");
    }

    Vantrel::PbxSettings mSaved;
};

TEST_F(PbxTrunkPublicAddress, theContactHostOfAHeaderRuleReachesTheProviderAndThePublicAddressOtherwise)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mRunner->publicAddress() == "192.0.2.10"; }, 30s));
    const std::uint16_t port = Vantrel::test::freeUdpPorts(1).at(0);
    const auto carrier = ipProvider("carrier", port);
    routeNinesOver(carrier);
    const std::string gw = std::string(kProviderHost) + ":" + std::to_string(port);
    const std::string pbxPort = std::to_string(mSipPort);
    const std::vector<HeaderRow> rows{
        {{}, "Contact: <sip:101@192.0.2.10:" + pbxPort + ">"},
        {{{"sip_msg_contact_host", {"custom_field", "pbx.example"}}}, "Contact: <sip:101@pbx.example:" + pbxPort + ">"},
        {{{"sip_msg_contact_host", {"gw_host_port", ""}}}, "Contact: <sip:101@" + gw + ">"},
        {{{"sip_msg_contact_host", {"dev_host_port", ""}}}, "Contact: <sip:101@192.0.2.10:" + pbxPort + ">"},
    };
    const std::string brief = briefCallScenario();   // only the INVITEs matter
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderRow& row = rows[i];
        ASSERT_TRUE(mRunner->updateOutboundParameters(carrier.id, row.slots));
        const std::string name = "carrier" + std::to_string(i);
        auto uas = providerAnswering(name, port);
        Sipp caller(mFolder.path(), "caller" + std::to_string(i), callerArgs(brief, "90301234", 70));
        ASSERT_EQ(caller.wait(120s), 0) << row.expected << caller.screen() << caller.log();
        ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
        const std::string seen = messagesOf(name);
        const std::string invite = seen.substr(0, seen.find("ACK sip:"));
        EXPECT_NE(invite.find(row.expected), std::string::npos) << "row " << i << ": " << row.expected << "\n" << invite;
        auto reset = row.slots;
        for (auto& [slot, value] : reset)
            value = {"sip_msg_default_value", ""};
        ASSERT_TRUE(mRunner->updateOutboundParameters(carrier.id, reset));
    }
}

TEST_F(PbxTrunkTest, aCallInOnOneTrunkAndOutOnAnotherIsRecordedBothWays)
{
    const auto ports = Vantrel::test::freeUdpPorts(2);
    const auto in = ipProvider("carrierin", ports[0]);
    const auto out = ipProvider("carrierout", ports[1]);
    // The inbound rule sends the call to an outside number, which an outbound rule takes.
    inboundRule("in1", "0301*", in.id, "90401234");
    routeNinesOver(out);

    auto uas = providerAnswering("carrierout", ports[1]);
    // Both trunks share the provider's address: the inbound rule names the one it came in on.
    Sipp carrier(mFolder.path(), "carrierin", fromAddress(dataFile("call_uac.xml"), "0301234", kProviderHost, "0301999"));
    ASSERT_EQ(carrier.wait(120s), 0) << carrier.screen() << carrier.log();
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    EXPECT_NE(messagesOf("carrierout").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[1])),
              std::string::npos);
    const std::string callId = capture(carrier.log(), "CALLID ([^ ]+)");
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            return rows("call_id = '" + callId + "' AND direction = 'inbound2outbound' AND trunk_name = 'carrierout'") ==
                   1;
        },
        30s))
        << sqlCount("SELECT count(*) FROM cdr_detail WHERE call_id = '" + callId + "'");
    // Both parties are the trunks'.
    EXPECT_EQ(sql("SELECT caller_type || ' ' || callee_type FROM cdr_detail WHERE call_id = '" + callId + "'"), "2 2");
    // Priced at both rates, from the rates the PBX loaded at its start: one second of talk
    // is one unit of the tenant's 60 s.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_detail WHERE call_id = '" + callId +
                       "' AND rate_value = 3.5 AND cost = 3.5 AND call_prefix LIKE '0301+%'"),
              1)
        << sqlCount("SELECT count(*) FROM cdr_detail WHERE call_id = '" + callId + "'");
}

// An unregistered extension whose offline rule forwards to an outside number: that number,
// not the extension's own, leaves by the tenant's outbound rule.
TEST_F(PbxTrunkTest, anOfflineForwardToAnOutsideNumberLeavesOverTheTrunk)
{
    const auto ports = Vantrel::test::freeUdpPorts(1);
    const auto carrier = ipProvider("carrier", ports[0]);
    Vantrel::ExtensionRecord e;
    ASSERT_EQ(mDao->getExtension(mCallTenant, "103", e), DaoResult::Ok);
    e.forwardsChanged = true;
    // The same rule within and outside office hours, so the time of the run does not matter.
    for (const auto which :
         {Vantrel::ExtensionForwardRules::OfflineOfficeHours, Vantrel::ExtensionForwardRules::OfflineOutsideHours})
        e.forwardRules.entries[which] = {4, "90401234"};
    ASSERT_EQ(mDao->updateExtension(mCallTenant, "103", e), DaoResult::Ok);
    routeNinesOver(carrier);

    auto uas = providerAnswering("carrier", ports[0]);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    EXPECT_NE(messagesOf("carrier").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[0])),
              std::string::npos)
        << messagesOf("carrier");
}

// A registered extension whose busy or no-answer rule forwards to an outside number: once
// its phone refuses the call busy or leaves it ringing past its ring time, that number
// leaves by the tenant's outbound rule, as an offline forward's does.
class PbxTrunkAvailableForward : public PbxTrunkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PbxTrunkAvailableForward, aForwardToAnOutsideNumberLeavesOverTheTrunk)
{
    const bool busy = std::string(GetParam()) == "busy";
    const auto ports = Vantrel::test::freeUdpPorts(1);
    const auto carrier = ipProvider("carrier", ports[0]);
    Vantrel::ExtensionRecord e;
    ASSERT_EQ(mDao->getExtension(mCallTenant, "103", e), DaoResult::Ok);
    e.forwardsChanged = true;
    e.forwardRules.entries[busy ? Vantrel::ExtensionForwardRules::Busy : Vantrel::ExtensionForwardRules::NoAnswer] = {
        4, "90401234"};
    ASSERT_EQ(mDao->updateExtension(mCallTenant, "103", e), DaoResult::Ok);
    routeNinesOver(carrier);

    // 103's phone: refusing busy, or ringing until its ring time is over.
    Sipp phone(mFolder.path(), "phone103",
               boundCalleeArgs(dataFile(busy ? "busy_uas.xml" : "member_ring_uas.xml"), "103"));
    auto uas = providerAnswering("carrier", ports[0]);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    EXPECT_EQ(phone.wait(30s), 0) << phone.screen();
    EXPECT_NE(messagesOf("carrier").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[0])),
              std::string::npos)
        << messagesOf("carrier");
}

INSTANTIATE_TEST_SUITE_P(Rules, PbxTrunkAvailableForward, ::testing::Values("busy", "noAnswer"),
                         [](const auto& info) { return std::string(info.param); });

// A transfer or a click-to-call to an outside number leaves by the tenant's outbound rule,
// as the transferring or calling extension's own call to that number would: the transfer
// target is the provider, which answers the INVITE without SDP with its offer; the
// click-to-call destination is the provider, given the source's offer.
class PbxTrunkTransfer : public PbxTrunkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PbxTrunkTransfer, aBlindTransferToAnOutsideNumberLeavesOverTheTrunk)
{
    // "withoutTheRight": the tenant's default group, which every extension is in, may
    // not call outside, so the transferor may not send the call out either.
    // "providerRefuses": the provider refuses the transfer target busy, so the call never
    // leaves over the trunk and its record stays the inside call it was.
    // "outsideTheCall": the REFER comes outside the call, naming it by Target-Dialog,
    // without a subscription; the transferor hangs up once it is accepted.
    const bool refused = std::string(GetParam()) == "providerRefuses";
    const bool outsideTheCall = std::string(GetParam()) == "outsideTheCall";
    const bool mayCallOutside = refused || outsideTheCall || std::string(GetParam()) == "withTheRight";
    if (!mayCallOutside) {
        Vantrel::ExtensionGroupRecord defaults;
        defaults.id = "__DEFAULT_EXTENSION_GROUP__";
        defaults.name = "Default";
        defaults.enableExternal = false;
        ASSERT_EQ(mDao->updateExtensionGroup(mCallTenant, defaults.id, defaults), DaoResult::Ok);
    }
    const auto ports = Vantrel::test::freeUdpPorts(1);
    const auto carrier = ipProvider("carrier", ports[0]);
    routeNinesOver(carrier);
    auto provider = providerAnswering("carrier", ports[0], refused ? "busy_uas.xml" : "xfer_target_uas.xml");
    // 101 calls 102, which transfers it to 90401234.
    const std::uint16_t transferorPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp transferor(mFolder.path(), "transferor",
                    {"-sf", dataFile(outsideTheCall ? "xfer_ood_transferor_uas.xml" : "xfer_transferor_uas.xml"),
                     "-i", "127.0.0.1", "-p", std::to_string(transferorPort), "-m", "1", "-key", "domain", mDomain,
                     "-key", "target", "sip:90401234@" + mDomain, "-key", "refersub", "true", "-key", "tagprefix",
                     ""});
    bind("102", transferorPort);
    Sipp transferee(mFolder.path(), "transferee", callerArgs(dataFile("xfer_transferee_uac.xml"), "102", 70));
    ASSERT_EQ(transferee.wait(120s), 0) << transferee.screen() << transferee.log() << transferor.log();
    ASSERT_EQ(transferor.wait(120s), 0) << transferor.screen() << transferor.log();
    EXPECT_NE(transferor.log().find("REFER ANSWERED 202"), std::string::npos) << transferor.log();
    if (!mayCallOutside) {
        EXPECT_NE(transferor.log().find("NOTIFY 403"), std::string::npos) << transferor.log();
        EXPECT_EQ(transferee.log().find("TRANSFEREE REOFFER"), std::string::npos) << transferee.log();
        return;
    }
    if (refused) {
        ASSERT_EQ(provider->wait(120s), 0) << provider->screen() << provider->log();
        EXPECT_NE(transferor.log().find("NOTIFY 486"), std::string::npos) << transferor.log();
        EXPECT_EQ(transferee.log().find("TRANSFEREE REOFFER"), std::string::npos) << transferee.log();
        // Neither billed as an outside call nor named after the trunk: the refused target
        // is listed, the parties are both inside.
        const std::string call = "caller = '101' AND callee = '102'";
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return rows(call) == 1; }, 30s)) << rows(call);
        EXPECT_EQ(rows(call + " AND direction = 'internal' AND trunk_name = '' AND rate_value = 0"), 1)
            << sql("SELECT direction || ' ' || trunk_name || ' ' || rate_value FROM cdr_detail WHERE " + call);
        EXPECT_EQ(sql("SELECT caller_type || ' ' || callee_type FROM cdr_detail WHERE " + call), "1 1");
        return;
    }
    if (!outsideTheCall) {
        EXPECT_NE(transferor.log().find("NOTIFY 200"), std::string::npos) << transferor.log();
    }
    if (HasFailure())
        return;   // the provider was never called
    ASSERT_EQ(provider->wait(120s), 0) << provider->screen() << provider->log();
    EXPECT_NE(messagesOf("carrier").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[0])),
              std::string::npos)
        << messagesOf("carrier");
    // The provider's offer reached the transferee, which talked to it until it hung up.
    EXPECT_NE(transferee.log().find("TRANSFEREE REOFFER"), std::string::npos) << transferee.log();
    EXPECT_NE(provider->log().find("TARGET CALLED BY 101 REFERRED BY (102) OFFER LENGTH 0"), std::string::npos)
        << provider->log();
    // The transfer reached the provider: the call is recorded as one out over the trunk.
    const std::string call = "caller = '101' AND callee = '102'";
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows(call + " AND direction = 'outbound' AND trunk_name = 'carrier'") == 1; }, 30s))
        << sql("SELECT direction || ' ' || trunk_name FROM cdr_detail WHERE " + call);
}

INSTANTIATE_TEST_SUITE_P(Transferor, PbxTrunkTransfer,
                         ::testing::Values("withTheRight", "withoutTheRight", "providerRefuses", "outsideTheCall"),
                         [](const auto& info) { return std::string(info.param); });

// The transferor's consultation call went out over the trunk: its REFER with Replaces joins
// the transferee with the provider, which is offered the transferee's media on the relay
// port the transferor had been given, and the consultation call is ended.
TEST_F(PbxTrunkTest, anAttendedTransferJoinsTheTransfereeWithTheOutsideParty)
{
    const auto ports = Vantrel::test::freeUdpPorts(1);
    const auto carrier = ipProvider("carrier", ports[0]);
    routeNinesOver(carrier);
    auto consulted = providerAnswering("carrier", ports[0], "xfer_consulted_uas.xml");
    Sipp consult(mFolder.path(), "consult", callerArgs(dataFile("xfer_consult_uac.xml"), "90401234", 70, "102"));
    std::string replaces;
    ASSERT_NO_FATAL_FAILURE(consultReplaces(consult, replaces, consulted.get()));
    const std::string referTo = "sip:90401234@" + mDomain + "?Replaces=" + sip::escapeUriHeaderValue(replaces);

    // 101 calls 102, which transfers it to the consulted party.
    const std::uint16_t transferorPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp transferor(mFolder.path(), "transferor",
                    {"-sf", dataFile("xfer_transferor_uas.xml"), "-i", "127.0.0.1", "-p",
                     std::to_string(transferorPort), "-m", "1", "-key", "domain", mDomain, "-key", "target", referTo,
                     "-key", "refersub", "true"});
    bind("102", transferorPort);
    Sipp transferee(mFolder.path(), "transferee", callerArgs(dataFile("xfer_transferee_uac.xml"), "102", 70));

    ASSERT_EQ(transferee.wait(120s), 0) << transferee.screen() << transferee.log() << transferor.log();
    ASSERT_EQ(transferor.wait(120s), 0) << transferor.screen() << transferor.log();
    ASSERT_EQ(consult.wait(120s), 0) << consult.screen() << consult.log();
    ASSERT_EQ(consulted->wait(120s), 0) << consulted->screen() << consulted->log();
    EXPECT_NE(transferor.log().find("REFER ANSWERED 202"), std::string::npos) << transferor.log();
    EXPECT_NE(transferor.log().find("NOTIFY 200"), std::string::npos) << transferor.log();
    EXPECT_NE(consult.log().find("CONSULT ENDED BY PBX"), std::string::npos) << consult.log();
    EXPECT_NE(transferee.log().find("TRANSFEREE REOFFER"), std::string::npos) << transferee.log();
    const auto transferorSaw = logged(transferor.log(), "TRANSFEROR OFFER");
    const auto consultedSaw = logged(consulted->log(), "CONSULTED REOFFER");
    ASSERT_TRUE(transferorSaw && consultedSaw) << transferor.log() << consulted->log();
    EXPECT_EQ(consultedSaw->port, transferorSaw->port);
}

TEST_F(PbxTrunkTest, aClickToCallToAnOutsideNumberLeavesOverTheTrunk)
{
    const auto ports = Vantrel::test::freeUdpPorts(1);
    const auto carrier = ipProvider("carrier", ports[0]);
    routeNinesOver(carrier);
    auto provider = providerAnswering("carrier", ports[0]);
    // The source (101) answers with an offer of its own, which goes to the provider.
    const std::uint16_t sourcePort = Vantrel::test::freeTcpAndUdpPort();
    Sipp source(mFolder.path(), "source", {"-sf", dataFile("xfer_target_uas.xml"), "-i", "127.0.0.1", "-p",
                                           std::to_string(sourcePort), "-m", "1"});
    bind("101", sourcePort);
    ASSERT_EQ(mRunner->createCall("sip:101@" + mDomain, {"sip:90401234@" + mDomain}), CallCreateResult::Ok);
    ASSERT_EQ(source.wait(120s), 0) << source.screen() << source.log();
    ASSERT_EQ(provider->wait(120s), 0) << provider->screen() << provider->log();
    EXPECT_NE(messagesOf("carrier").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[0])),
              std::string::npos)
        << messagesOf("carrier");
    EXPECT_NE(provider->log().find("OFFER 127.0.0.1"), std::string::npos) << provider->log();
}

TEST_F(PbxTrunkTest, rulesStoredAfterTheTrunksWereLoadedRouteTheNextCalls)
{
    const auto ports = Vantrel::test::freeUdpPorts(2);
    const auto in = ipProvider("carrierin", ports[0]);
    const auto out = ipProvider("carrierout", ports[1]);
    reload();
    // The gateway stores rules without telling the PBX.
    inboundRule("in1", "0301*", in.id, "102");
    Vantrel::OutboundRuleRecord nines;
    nines.name = "out1";
    nines.numberPrefix = "9";
    nines.routeProvider1 = out.id;
    nines.routeStripDigits1 = 1;
    outboundRule(nines);
    ASSERT_NO_FATAL_FAILURE(waitRulesApplied());

    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("call_uas.xml"), "102"));
    Sipp carrier(mFolder.path(), "carrierin", fromAddress(dataFile("call_uac.xml"), "0301234", kProviderHost, "0301999"));
    ASSERT_EQ(carrier.wait(120s), 0) << carrier.screen() << carrier.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();

    auto uas = providerAnswering("carrierout", ports[1]);
    Sipp phone(mFolder.path(), "phone", callerArgs(dataFile("call_uac.xml"), "90401234", 70));
    ASSERT_EQ(phone.wait(120s), 0) << phone.screen() << phone.log();
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    EXPECT_NE(messagesOf("carrierout").find("INVITE sip:0401234@127.0.0.2:" + std::to_string(ports[1])),
              std::string::npos);
}

TEST_F(PbxTrunkTest, rulesAreHeldUntilTheirChangeMarkMoves)
{
    const auto ports = Vantrel::test::freeUdpPorts(2);
    const auto first = ipProvider("first", ports[0]);
    const auto second = ipProvider("second", ports[1]);
    routeNinesOver(first);
    const std::string rule = "tenant_id = '" + mCallTenant + "' AND name = 'out1'";
    Vantrel::OutboundRuleRecord overSecond;
    overSecond.name = "out1";
    overSecond.numberPrefix = "9";
    overSecond.routeProvider1 = second.id;

    /// Each step changes the stored rule (or not) one way and names the trunk the next call takes.
    struct Step {
        const char* change;
        const Vantrel::ProviderRecord* expected;
        const char* sent;
    };
    const std::vector<Step> steps{
        {"", &first, "0401234"},
        // Behind the data-access object's back: no mark, the rules held still route.
        {"sql", &first, "0401234"},
        // Through it: the mark moves and the next call reads the stored rule.
        {"dao", &second, "90401234"},
        {"sqlBack", &second, "90401234"},
        // A flushed cache cannot tell what changed meanwhile: everything is read again.
        {"flush", &first, "0401234"},
    };
    const std::string brief = briefCallScenario();   // only the INVITEs matter
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const std::string change = step.change;
        if (change == "sql") {
            sql("UPDATE outbound_rule SET route_provider_1 = '" + second.id + "', route_strip_digits_1 = 0 WHERE " + rule);
        } else if (change == "dao") {
            ASSERT_EQ(mDao->updateOutboundRule(mCallTenant, "out1", overSecond), DaoResult::Ok);
        } else if (change == "sqlBack") {
            sql("UPDATE outbound_rule SET route_provider_1 = '" + first.id + "', route_strip_digits_1 = 1 WHERE " + rule);
        } else if (change == "flush") {
            ASSERT_TRUE(redis(rediscpp::Command("FLUSHDB")).isOk());
        }
        // A moved mark is read aside; the calls until then route by the rules held.
        if (change == "dao" || change == "flush") {
            ASSERT_NO_FATAL_FAILURE(waitRulesApplied());
        }
        const std::uint16_t port = step.expected == &first ? ports[0] : ports[1];
        const std::string name = step.expected->name + std::to_string(i);
        auto uas = providerAnswering(name, port);
        Sipp caller(mFolder.path(), "caller" + std::to_string(i), callerArgs(brief, "90401234", 70));
        ASSERT_EQ(caller.wait(120s), 0) << "step " << i << caller.screen() << caller.log();
        ASSERT_EQ(uas->wait(120s), 0) << "step " << i << uas->screen() << uas->log();
        EXPECT_NE(messagesOf(name).find("INVITE sip:" + std::string(step.sent) + "@127.0.0.2:" + std::to_string(port)),
                  std::string::npos)
            << "step " << i << " (" << change << ")";
    }
}

// A changed rule is read aside and swapped in with no call waiting for it: the loader sees
// the moved mark by itself, and the next call leaves by the changed rule.
TEST_F(PbxTrunkTest, aChangedRuleIsSwappedInBeforeTheNextCall)
{
    const auto ports = Vantrel::test::freeUdpPorts(2);
    const auto first = ipProvider("first", ports[0]);
    const auto second = ipProvider("second", ports[1]);
    routeNinesOver(first);
    Vantrel::OutboundRuleRecord overSecond;
    overSecond.name = "out1";
    overSecond.numberPrefix = "9";
    overSecond.routeProvider1 = second.id;
    ASSERT_EQ(mDao->updateOutboundRule(mCallTenant, "out1", overSecond), DaoResult::Ok);
    ASSERT_NO_FATAL_FAILURE(waitRulesApplied());

    auto uas = providerAnswering("second", ports[1]);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "90401234", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
    EXPECT_NE(messagesOf("second").find("INVITE sip:90401234@127.0.0.2:" + std::to_string(ports[1])),
              std::string::npos);
}

/// One change of the tenant's rates through the management RPC, and what the next call
/// out must then cost (one unit of talk): it is priced by the number the caller dialled,
/// 90401234.
struct RateChange {
    const char* kind;   // "update", "create", "destroy"
    const char* prefix;
    double outboundRate;
    const char* pricedPrefix;
    double cost;
};

TEST_F(PbxTrunkTest, aBillingChangePricesTheNextCallWithTheNewRate)
{
    const std::uint16_t port = Vantrel::test::freeUdpPorts(1).at(0);
    const auto carrier = ipProvider("carrier", port);
    routeNinesOver(carrier);
    auto stub = gatewayStub();

    const std::vector<RateChange> changes{
        {"", "", 0.0, "90401", 2.0},                   // the rate loaded at the start
        {"update", "90401", 4.25, "90401", 4.25},
        {"create", "904012", 6.5, "904012", 6.5},      // a longer prefix wins
        {"destroy", "904012", 0.0, "90401", 4.25},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const RateChange& c = changes[i];
        const std::string kind = c.kind;
        Vantrel::TariffRecord rate;
        rate.prefix = c.prefix;
        rate.outboundRate = c.outboundRate;
        // The gateway stores the change, then tells the PBX.
        std::uint32_t code = 0;
        if (kind == "update") {
            ASSERT_EQ(mDao->updateTariff(mCallTenant, c.prefix, rate), DaoResult::Ok);
            Vantrel::pbxserver::BillingUpdateReq request;
            request.set_tenantid(mCallTenant);
            request.set_prefix(c.prefix);
            code = send(*stub, &Stub::BillingUpdate, request).retcode();
        } else if (kind == "create") {
            ASSERT_EQ(mDao->createTariff(mCallTenant, rate), DaoResult::Ok);
            Vantrel::pbxserver::BillingCreateReq request;
            request.set_tenantid(mCallTenant);
            request.set_prefix(c.prefix);
            code = send(*stub, &Stub::BillingCreate, request).retcode();
        } else if (kind == "destroy") {
            ASSERT_EQ(mDao->deleteTariff(mCallTenant, c.prefix), DaoResult::Ok);
            Vantrel::pbxserver::BillingDestroyReq request;
            request.set_tenantid(mCallTenant);
            request.set_prefix(c.prefix);
            code = send(*stub, &Stub::BillingDestroy, request).retcode();
        }
        EXPECT_EQ(code, 0U) << kind;

        const std::string name = "carrier" + std::to_string(i);
        auto uas = providerAnswering(name, port);
        Sipp caller(mFolder.path(), "caller" + std::to_string(i), callerArgs(dataFile("call_uac.xml"), "90401234", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        ASSERT_EQ(uas->wait(120s), 0) << uas->screen() << uas->log();
        const std::string callId = capture(caller.log(), "CALLID ([^ ]+)");
        ASSERT_FALSE(callId.empty());
        const std::string where = "call_id = '" + callId + "' AND direction = 'outbound'";
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return rows(where) == 1; }, 30s)) << "row " << i;
        EXPECT_EQ(rows(where + " AND call_prefix = '" + c.pricedPrefix + "' AND rate_value = " +
                       std::to_string(c.cost) + " AND cost = " + std::to_string(c.cost)),
                  1)
            << "row " << i << " (" << kind << " " << c.prefix << "): priced "
            << sql("SELECT call_prefix || ' ' || rate_value || ' ' || cost FROM cdr_detail WHERE " + where);
    }
}

} // namespace
} // namespace VantPBX
