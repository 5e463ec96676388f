// Trunks end to end: the runner in this process (the call world of the call tests),
// kamailio from Debian as the provider a trunk registers with (registrar with digest,
// proxy to the registered contact), written into the case's folder on a free port.
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/PeerProcess.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "pbx/stats/StatsCache.hpp"

int Vantrel::test::DaoTest::sRedisDatabase = 3;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// kamailio as a trunk provider: users (name, password) in its htable; started on a free
/// UDP port, tried again on another when the port was taken meanwhile.
class Provider {
public:
    Provider(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& users,
             const std::string& realm = "$td")
    {
        std::string lines;
        for (const auto& [user, password] : users)
            lines += "    $sht(users=>" + user + ") = \"" + password + "\";\n";
        const std::string text = readFile(dataFile("trunk_provider.cfg"));
        for (int attempt = 0; attempt < 5 && !mReady; ++attempt) {
            port = Vantrel::test::freeUdpPorts(1).at(0);
            std::string cfg = text;
            replaceAll(cfg, "@PORT@", std::to_string(port));
            replaceAll(cfg, "@USERS@", lines);
            replaceAll(cfg, "@REALM@", realm);
            const fs::path run = folder / ("provider" + std::to_string(attempt));
            fs::create_directories(run);
            std::ofstream(run / "provider.cfg") << cfg;
            mProcess = std::make_unique<Vantrel::e2e::PeerProcess>(
                std::vector<std::string>{"/usr/sbin/kamailio", "-f", (run / "provider.cfg").string(), "-DD", "-E",
                                         "-Y", run.string(), "-w", run.string(), "-m", "32", "-M", "4"},
                (run / "provider.log").string());
            mReady = mProcess->started() &&
                     Vantrel::test::waitFor([&] { return log().find("PROVIDER-READY") != std::string::npos ||
                                                         !mProcess->running(); },
                                            30s) &&
                     log().find("PROVIDER-READY") != std::string::npos;
        }
    }
    ~Provider()
    {
        if (mProcess)
            mProcess->stop();
    }
    [[nodiscard]] bool ready() const { return mReady; }
    [[nodiscard]] std::string log() const { return mProcess ? mProcess->output() : std::string(); }
    [[nodiscard]] bool saw(const std::string& text) const { return log().find(text) != std::string::npos; }

    std::uint16_t port = 0;

private:
    std::unique_ptr<Vantrel::e2e::PeerProcess> mProcess;
    bool mReady = false;
};

class PbxTrunkTest : public CallWorld {
protected:
    void TearDown() override
    {
        // Later cases load every stored provider at start: this case's go with it.
        for (const auto& id : mProviderIds)
            (void)db().deleteProvider(id);
        CallWorld::TearDown();
    }

    Vantrel::ProviderRecord provider(const std::string& name, bool registers, std::uint16_t port,
                                     const std::string& password)
    {
        Vantrel::ProviderRecord p;
        p.id = mCallTenant + "-" + name;
        p.name = name;
        p.hostName = "127.0.0.1";
        p.port = port;
        p.authId = "acct7";
        p.registerExpiry = 120;
        p.requireRegister = registers;
        p.maxConcurrentCalls = -1;
        EXPECT_EQ(Vantrel::encryptPassword(password, p.password), Vantrel::PasswordCipherResult::Ok);
        EXPECT_EQ(mDao->createProvider(mCallTenant, p), DaoResult::Ok) << name;
        mProviderIds.push_back(p.id);
        return p;
    }

    /// What the trunks hold for a URI, read on the dialog thread.
    struct TrunkView {
        bool listed = false;
        bool ended = false;
        std::vector<std::string> contacts;
        bool hostTrusted = false;
        std::size_t registrations = 0;
        std::string providerName;
    };
    TrunkView view(const sip::Uri& uri, const std::string& providerId)
    {
        TrunkView v;
        EXPECT_TRUE(mRunner->withTrunks(
            [&](TrunkManager& trunks) {
                v.registrations = trunks.registry().size();
                v.hostTrusted = trunks.isTrunkHost("127.0.0.1");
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

    std::vector<std::string> mProviderIds;
};

/// The realm the provider challenges with: its host, or a name of its own.
class PbxTrunkRegistration : public PbxTrunkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PbxTrunkRegistration, registersShowsRegisteredAndUnregistersOnUnload)
{
    Provider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}}, GetParam());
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

TEST_F(PbxTrunkTest, refusedCredentialsLeaveTheTrunkListedAndUnregistered)
{
    Provider kamailio(mFolder.path(), {{"acct7", "Trunk-Secret7"}});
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
    const auto first = provider("ip1", false, port, "unused");
    const auto second = provider("ip2", false, 5060, "unused");
    ASSERT_TRUE(mRunner->reloadAllProviders(mCallTenant));
    const sip::Uri firstUri = trunkUri(first);
    const sip::Uri secondUri = trunkUri(second);
    EXPECT_EQ(secondUri.toString(), "sip:127.0.0.1");

    auto v = view(firstUri, first.id);
    EXPECT_TRUE(v.listed);
    EXPECT_TRUE(v.hostTrusted);
    EXPECT_EQ(v.providerName, "ip1");
    // An IP trunk's only contact is its own URI, however often it is asked.
    ASSERT_EQ(v.contacts, std::vector<std::string>{firstUri.toString()});
    ASSERT_EQ(view(firstUri, first.id).contacts, std::vector<std::string>{firstUri.toString()});
    EXPECT_TRUE(view(secondUri, second.id).listed);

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

    // Unloading one leaves the other (and its trust) in place.
    ASSERT_TRUE(mRunner->unRegisterProvider(mCallTenant, first.id));
    v = view(firstUri, first.id);
    EXPECT_FALSE(v.listed);
    EXPECT_TRUE(v.hostTrusted);
    EXPECT_TRUE(view(secondUri, second.id).listed);
    ASSERT_TRUE(mRunner->unRegisterProvider(mCallTenant, second.id));
    v = view(secondUri, second.id);
    EXPECT_FALSE(v.listed);
    EXPECT_FALSE(v.hostTrusted);
    EXPECT_EQ(v.registrations, 0U);
}

} // namespace
} // namespace VantPBX
