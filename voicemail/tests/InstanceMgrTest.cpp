#include "common/redis/Command.hpp"
#include "common/redis/Connection.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sipua/events/SipEventType.hpp"
#include "voicemail/InstanceMgr.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::test::waitFor;
namespace fs = std::filesystem;

/// Counts the accounts asked for, refusing or granting them.
class CountingSipLibrary final : public SipLibrary {
public:
    explicit CountingSipLibrary(int failuresBeforeInit) : mFailures(failuresBeforeInit) {}
    bool initialize() override
    {
        ++initCalls;
        std::this_thread::sleep_for(initDelay);  // a slow library start, to widen a race
        if (mFailures > 0) {
            --mFailures;
            return false;
        }
        mInitialized = true;
        return true;
    }
    void setEventSink(EventSink sink) override { mSink = std::move(sink); }
    /// Hands `event` to the manager as the library's delivery thread would.
    void deliver(const Vantrel::HostEvent& event) const { mSink(event); }
    void uninitialize() override { mInitialized = false; }
    [[nodiscard]] bool initialized() const override { return mInitialized; }
    std::int32_t addAccount(const Account& account) override
    {
        if (account.tenant == refusedTenant) {
            ++refusedTenantAdds;
            if (refusals > 0) {
                --refusals;
                return -60063;  // the library could not make or register the account
            }
        }
        accounts.push_back(account);
        return static_cast<std::int32_t>(accounts.size());
    }
    void removeAccount(std::int32_t) override { ++removed; }
    // Calls are answered and recorded without media: the dialogue runs on its events.
    int answerCall(int) override { return 0; }
    int hangUp(int) override { return 0; }
    int startRecord(int, const std::string&, const std::string&) override
    {
        ++recordings;
        return 0;
    }
    int stopRecord(int) override { return 0; }
    int enableSentAudioTap(int, bool, void*, AudioTap) override { return 0; }
    std::atomic<int> recordings{0};

    std::atomic<int> initCalls{0};
    std::chrono::milliseconds initDelay{0};   // set before the manager starts the library again
    std::vector<Account> accounts; // read after the manager stopped
    std::atomic<int> removed{0};
    std::string refusedTenant;           // set before the manager starts
    std::atomic<int> refusals{0};        // adds of refusedTenant still to refuse
    std::atomic<int> refusedTenantAdds{0};

private:
    EventSink mSink;  // set by the manager's constructor, before any event
    int mFailures;
    std::atomic<bool> mInitialized{false};
};

/// The instance manager against its own schema copy. The cached usage counters are
/// system-wide: dropped first, they are read again from this copy.
class Manager : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        rediscpp::Connection redis(mWorld.config().redisEndpoint());
        (void)redis.execute(rediscpp::Command("DEL").arg("usage@"));
    }
    void sql(const std::string& statement)
    {
        pqxx::connection connection(mWorld.database().connectionString());
        pqxx::work work(connection);
        work.exec(statement);
        work.commit();
    }
    /// Stores a tenant `name` served by voicemail 8000 on "name.test" (the SIP domain is
    /// stored on its own: an account needs it); `edit` changes the record before it is stored.
    Vantrel::TenantInfo storeTenant(Vantrel::DAO& dao, const std::string& name,
                                    const std::function<void(Vantrel::TenantInfo&)>& edit = {})
    {
        Vantrel::TenantInfo tenant;
        tenant.name = name;
        tenant.domain = name + ".test";
        tenant.password = "5f4dcc3b5aa765d61d8327deb882cf99";
        tenant.voicemail.vm_ext_id = "8000";
        if (edit)
            edit(tenant);
        EXPECT_EQ(dao.createTenant(tenant), Vantrel::DaoResult::Ok) << name;
        bool duplicate = false;
        EXPECT_EQ(dao.updateTenantDomain(tenant.name, tenant.domain, duplicate), Vantrel::DaoResult::Ok) << name;
        return tenant;
    }
    void startWith(int sipFailures)
    {
        auto sip = std::make_unique<CountingSipLibrary>(sipFailures);
        mSip = sip.get();
        mManager = std::make_unique<InstanceMgr>(&mWorld.config(), std::move(sip));
    }

    Vantrel::voicemail::test::VoicemailWorld mWorld;
    std::unique_ptr<InstanceMgr> mManager;
    CountingSipLibrary* mSip = nullptr;
};

struct TransportCase {
    const char* name;
    const char* rows;       // VALUES of (protocol, port)
    const char* pbxIpv4;
    const char* pbxIpv6;
    const char* address;    // the PBX address the accounts register with
    const char* protocol;   // the transport chosen; empty: none
};

std::ostream& operator<<(std::ostream& out, const TransportCase& c)
{
    return out << c.name;
}

class Transports : public Manager, public testing::WithParamInterface<TransportCase> {};

TEST_P(Transports, startChoosesThePbxTransportAndAddsEnabledTenants)
{
    const auto& c = GetParam();
    sql(std::string("UPDATE setting SET value = '") + c.pbxIpv4 + "' WHERE name = 'pbx_ipv4'");
    sql(std::string("UPDATE setting SET value = '") + c.pbxIpv6 + "' WHERE name = 'pbx_ipv6'");
    if (*c.rows != '\0') {
        sql(std::string("INSERT INTO transport(protocol, port) VALUES ") + c.rows);
    }
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    EXPECT_EQ(mManager->transportProtocol(), c.protocol);
    if (*c.protocol != '\0') {
        EXPECT_EQ(mManager->pbxAddress(), c.address);
    }
    mManager->coreRunning = false;
    mManager->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Transports,
    testing::Values(
        TransportCase{"udpBeforeTcpAndTls", "('TLS', 5061), ('TCP', 5060), ('UDP', 5060)", "10.1.2.3", "",
                      "10.1.2.3", "UDP"},
        TransportCase{"lowerCaseTlsAndWebSocketSkipped", "('WS', 8080), ('tls', 5061)", "10.1.2.3", "", "10.1.2.3",
                      "TLS"},
        TransportCase{"ipv6WhenIpv4Empty", "('TCP', 5070)", "", "fd00::5", "fd00::5", "TCP"},
        TransportCase{"noTransport", "", "10.1.2.3", "", "10.1.2.3", ""},
        TransportCase{"onlyWebSocket", "('WSS', 443)", "10.1.2.3", "", "10.1.2.3", ""}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(Manager, storedTenantsWithVoicemailGetAccountsAtStart)
{
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('TCP', 5070)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const struct {
        const char* name;
        bool voicemail;
    } tenants[] = {{"vmserved", true}, {"vmoff", false}};
    for (const auto& row : tenants) {
        (void)storeTenant(dao, row.name, [&](Vantrel::TenantInfo& t) { t.voicemail.vm_enabled = row.voicemail; });
    }
    (void)dao.close();
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / "vmserved"));
    EXPECT_FALSE(fs::exists(mWorld.voicemail() / "vmoff"));
    mManager->coreRunning = false;
    mManager->stop();
    std::vector<std::string> served;
    for (const auto& account : mSip->accounts) {
        served.push_back(account.tenant);
        EXPECT_EQ(account.protocol, "TCP");
        EXPECT_EQ(account.pbxPort, 5070);
    }
    EXPECT_NE(std::find(served.begin(), served.end(), "vmserved"), served.end());
    EXPECT_EQ(std::find(served.begin(), served.end(), "vmoff"), served.end());
    EXPECT_EQ(mSip->removed, static_cast<int>(mSip->accounts.size())) << "every account goes at the stop";
}

/// A tenant whose account the library refuses at start is tried again, after each refusal,
/// until the account is made; then it is not tried any more.
TEST_F(Manager, anAccountTheLibraryRefusesIsMadeAgainLaterUntilItIsThere)
{
    using namespace std::chrono_literals;
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmretry");
    (void)dao.close();
    startWith(0);
    mSip->refusedTenant = "vmretry";
    mSip->refusals = 2;
    mManager->retryDelay = 50ms;
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    EXPECT_TRUE(waitFor([&] { return mSip->refusedTenantAdds == 3; }, 5s)) << "the start's add and two more";
    EXPECT_TRUE(waitFor([&] { return fs::is_directory(mWorld.voicemail() / "vmretry"); }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mSip->refusedTenantAdds, 3) << "a tenant with its account is not added again";
    mManager->coreRunning = false;
    mManager->stop();
    EXPECT_EQ(std::count_if(mSip->accounts.begin(), mSip->accounts.end(),
                            [](const SipLibrary::Account& a) { return a.tenant == "vmretry"; }),
              1);
}

/// The PBX refuses a tenant's first REGISTER while the tenant cannot be read from the
/// database: the account is made again all the same, from the tenant the instance holds.
TEST_F(Manager, aRefusedFirstRegistrationIsMadeAgainWhileTheTenantCannotBeRead)
{
    using namespace std::chrono_literals;
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmreread");
    startWith(0);
    mSip->refusedTenant = tenant.name; // no refusals: only counts the tenant's adds
    mManager->retryDelay = 50ms;
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    ASSERT_EQ(mSip->refusedTenantAdds, 1);
    const std::size_t served = mManager->accountCount();
    const auto account = std::find_if(mSip->accounts.begin(), mSip->accounts.end(),
                                      [&](const SipLibrary::Account& a) { return a.tenant == tenant.name; });
    ASSERT_NE(account, mSip->accounts.end());
    const int accountId = static_cast<int>(account - mSip->accounts.begin()) + 1;

    // A write drops the cached tenant; without its option row no read finds it.
    bool duplicate = false;
    ASSERT_EQ(dao.updateTenantDomain(tenant.name, tenant.domain, duplicate), Vantrel::DaoResult::Ok);
    sql("ALTER TABLE tenant_option RENAME TO tenant_option_away");
    Vantrel::HostEvent refused;
    refused.type = Vantrel::SIP_REGISTER_FAILURE;
    refused.userId = accountId;
    refused.statusCode = 403;
    refused.statusText = "Forbidden";
    mSip->deliver(refused);
    EXPECT_TRUE(waitFor([&] { return mSip->refusedTenantAdds == 2; }, 5s)) << "the account was not made again";
    EXPECT_EQ(mManager->accountCount(), served) << "the tenant lost its account";
    sql("ALTER TABLE tenant_option_away RENAME TO tenant_option");
    mManager->coreRunning = false;
    mManager->stop();
    (void)dao.close();
    const auto again = std::find_if(mSip->accounts.rbegin(), mSip->accounts.rend(),
                                    [&](const SipLibrary::Account& a) { return a.tenant == tenant.name; });
    ASSERT_NE(again, mSip->accounts.rend());
    EXPECT_EQ(again->number, "8000");
    EXPECT_EQ(again->domain, "vmreread.test");
}

/// Every line of the log files of `folder`.
std::string logText(const fs::path& folder)
{
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

/// A caller is recording when the core stops: the message is kept, and its notice, which
/// runs on a worker only after the stop has closed the data access, still has the tenant.
TEST_F(Manager, theNoticeOfAMessageKeptByACoreStopHasItsTenant)
{
    using namespace std::chrono_literals;
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmnotice", [](Vantrel::TenantInfo& t) {
        t.voicemail.vm_min_valid_duration = 0; // any recording is a message
    });
    Vantrel::ExtensionRecord owner;
    owner.number = "101";
    owner.password = "secret";
    owner.profile.email = "owner@vmnotice.test";
    ASSERT_EQ(dao.createExtension(tenant.name, owner), Vantrel::DaoResult::Ok);
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    const auto account = std::find_if(mSip->accounts.begin(), mSip->accounts.end(),
                                      [&](const SipLibrary::Account& a) { return a.tenant == tenant.name; });
    ASSERT_NE(account, mSip->accounts.end());
    const int accountId = static_cast<int>(account - mSip->accounts.begin()) + 1;

    Vantrel::HostEvent invite;
    invite.type = Vantrel::SIP_INVITE_INCOMING;
    invite.userId = accountId;
    invite.sessionId = 7;
    invite.caller = "sip:200@vmnotice.test";
    invite.callee = "sip:101@vmnotice.test";
    mSip->deliver(invite);
    Vantrel::HostEvent connected = invite;
    connected.type = Vantrel::SIP_INVITE_CONNECTED;
    mSip->deliver(connected);
    ASSERT_TRUE(waitFor([&] { return mSip->recordings == 1; }, 5s)) << "the caller's message is not recorded";

    // The two other workers are held, so the notice can only run once the stop is over.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const auto held = std::make_shared<std::atomic<int>>(0); // outlives a failed test's frame
    for (int i = 0; i < 2; ++i) {
        mManager->workerPool().post([held, released] {
            ++*held;
            released.wait();
        });
    }
    ASSERT_TRUE(waitFor([&] { return *held == 2; }, 5s));
    mManager->stopService();
    const bool stopped = waitFor([&] { return !mManager->coreRunning.load(); }, 10s);
    release.set_value();
    ASSERT_TRUE(stopped);
    std::vector<Vantrel::MailRecord> mails;
    ASSERT_EQ(dao.listMail(tenant.name, "101", mails), Vantrel::DaoResult::Ok);
    EXPECT_EQ(mails.size(), 1u) << "the message was not kept";
    // The tenant's mail server is not set: the notice goes as far as the send.
    const fs::path logs = mWorld.root() / "data/log";
    EXPECT_TRUE(waitFor([&] { return logText(logs).find("Send mail notify failed. Extension number = 101.") !=
                                     std::string::npos; },
                        10s))
        << logText(logs);
    EXPECT_EQ(logText(logs).find("invalid tenant data"), std::string::npos);
    mManager->stop();
    (void)dao.close();
}

/// A SipInfoUpdate for the current PBX address and protocol makes the named tenant's
/// account again from the stored tenant; one that cannot be read then keeps its account.
TEST_F(Manager, sipInfoUpdateKeepsTheAccountOfATenantThatCannotBeRead)
{
    using namespace std::chrono_literals;
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmsipinfo");
    startWith(0);
    mSip->refusedTenant = tenant.name; // no refusals: only counts the tenant's adds
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    ASSERT_EQ(mSip->refusedTenantAdds, 1);
    const std::size_t served = mManager->accountCount();

    // A write drops the cached tenant; without its option row no read finds it.
    bool duplicate = false;
    ASSERT_EQ(dao.updateTenantDomain(tenant.name, tenant.domain, duplicate), Vantrel::DaoResult::Ok);
    sql("ALTER TABLE tenant_option RENAME TO tenant_option_away");
    mManager->updateSipInfo("10.1.2.3", "udp", 5070, tenant.name, tenant.domain);
    const fs::path logs = mWorld.root() / "data/log";
    EXPECT_TRUE(waitFor(
        [&] { return logText(logs).find("Retrieve tenant failed. Error code = [101].") != std::string::npos; }, 10s))
        << logText(logs);
    EXPECT_EQ(mManager->accountCount(), served) << "the tenant lost its account";
    EXPECT_EQ(mSip->removed, 0);
    EXPECT_EQ(mSip->refusedTenantAdds, 1);
    sql("ALTER TABLE tenant_option_away RENAME TO tenant_option");
    mManager->coreRunning = false;
    mManager->stop();
    (void)dao.close();
}

TEST_F(Manager, sipLibraryFailingTwiceStartsOnTheThirdTry)
{
    startWith(2);
    EXPECT_EQ(mManager->start(), MgrResult::Ok);
    EXPECT_EQ(mSip->initCalls, 3);
    mManager->stop();
}

TEST_F(Manager, sipLibraryFailingThreeTimesFailsTheStart)
{
    startWith(3);
    EXPECT_EQ(mManager->start(), MgrResult::Failed);
    EXPECT_EQ(mSip->initCalls, 3);
    mManager->stop();
}

TEST_F(Manager, unreachableDatabaseFailsTheStart)
{
    mWorld.config().dbPort = 1;
    startWith(0);
    EXPECT_EQ(mManager->start(), MgrResult::Failed);
    EXPECT_EQ(mSip->initCalls, 0);
}

TEST_F(Manager, createdTenantGetsAnAccountAndDeletionRemovesItsMailboxes)
{
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    const std::size_t before = mManager->accountCount(); // the schema's own tenants
    Vantrel::TenantInfo tenant;
    tenant.name = "vmtenant";
    tenant.domain = "vm.test";
    tenant.voicemail.vm_ext_id = "800";
    mManager->createInstance(tenant);
    ASSERT_TRUE(waitFor([&] { return mManager->accountCount() == before + 1; }));
    EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / "vmtenant"));
    std::ofstream(mWorld.voicemail() / "vmtenant/kept.wav") << "x";
    mManager->deleteInstance("vmtenant");
    ASSERT_TRUE(waitFor([&] { return mManager->accountCount() == before; }));
    EXPECT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / "vmtenant"); }));
    mManager->coreRunning = false;
    mManager->stop();
    ASSERT_GE(mSip->accounts.size(), 1u);
    const auto& account = mSip->accounts.back();
    EXPECT_EQ(account.number, "800");
    EXPECT_EQ(account.pbxAddress, "10.1.2.3");
    EXPECT_EQ(account.protocol, "UDP");
    EXPECT_EQ(account.pbxPort, 5060);
}

TEST_F(Manager, coreTasksRefuseWhatIsAlreadySo)
{
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    mManager->stopService();
    ASSERT_TRUE(waitFor([&] { return !mManager->coreRunning.load(); }));
    mManager->stopService(); // already stopped: nothing changes
    mManager->startService();
    ASSERT_TRUE(waitFor([&] { return mManager->coreRunning.load() && mSip->initCalls == 2; }));
    mManager->startService(); // already running: not initialised again
    mManager->restartService();
    ASSERT_TRUE(waitFor([&] { return mSip->initCalls == 3; }));
    EXPECT_TRUE(waitFor([&] { return mManager->coreRunning.load() && mManager->serviceStatus == 1; }));
    mManager->coreRunning = false;
    mManager->stop();
    EXPECT_EQ(mSip->initCalls, 3);
}

TEST_F(Manager, aStopRightAfterAStartRunsAfterIt)
{
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    mManager->stopService();
    ASSERT_TRUE(waitFor([&] { return !mManager->coreRunning.load(); }));
    // While the library starts (slowly), the stop waits for it and then stops the core:
    // it is neither dropped as "in maintenance" nor run under the start.
    mSip->initDelay = std::chrono::milliseconds(300);
    mManager->startService();
    mManager->stopService();
    mManager->startService();
    mManager->stopService();
    ASSERT_TRUE(waitFor([&] { return mSip->initCalls == 3 && !mManager->coreRunning.load() && !mSip->initialized(); }))
        << "init calls " << mSip->initCalls << ", running " << mManager->coreRunning.load();
    mManager->stop();
    EXPECT_EQ(mSip->initCalls, 3);
}

} // namespace
