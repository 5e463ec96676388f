#include "common/crypto/PasswordCipher.hpp"
#include "common/redis/Command.hpp"
#include "common/redis/Connection.hpp"
#include "common/smtp/tests/SmtpTestServer.hpp"
#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/TempDir.hpp"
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
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::test::waitFor;
namespace fs = std::filesystem;

/// What the library's recorder leaves of a call it recorded: a whole WAVE file of a tenth
/// of a second of silence (16-bit mono at 16 kHz, the 44-byte header).
void writeWholeWave(const std::string& path)
{
    constexpr std::uint32_t kRate = 16000;
    constexpr std::uint32_t kDataBytes = kRate / 10 * 2;
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    bytes += "RIFF";
    put(36 + kDataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);          // PCM
    put(1, 2);          // mono
    put(kRate, 4);
    put(kRate * 2, 4);  // bytes per second
    put(2, 2);          // block size
    put(16, 2);         // bits per sample
    bytes += "data";
    put(kDataBytes, 4);
    bytes.append(kDataBytes, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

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
        std::this_thread::sleep_for(std::chrono::milliseconds(addDelayMs.load()));  // holds the manager's lock
        if (account.tenant == refusedTenant) {
            ++refusedTenantAdds;
            if (refusals > 0) {
                --refusals;
                return -60063;  // the library could not make or register the account
            }
        }
        accounts.push_back(account);
        if (account.tenant == refusedTenant) {
            lastRefusedTenantAccount = static_cast<int>(accounts.size());
        }
        return static_cast<std::int32_t>(accounts.size());
    }
    void removeAccount(std::int32_t) override { ++removed; }
    // Calls are answered and recorded without media: the dialogue runs on its events.
    int answerCall(int) override { return 0; }
    int hangUp(int) override { return 0; }
    int startRecord(int, const std::string& folder, const std::string& fileName) override
    {
        ++recordings;
        writeWholeWave(folder + fileName + ".wav");
        return 0;
    }
    int stopRecord(int) override { return 0; }
    int enableSentAudioTap(int, bool, void*, AudioTap) override { return 0; }
    std::atomic<int> recordings{0};

    std::atomic<int> initCalls{0};
    std::chrono::milliseconds initDelay{0};   // set before the manager starts the library again
    std::atomic<int> addDelayMs{0};           // a slow account add, to widen a race
    std::vector<Account> accounts; // read after the manager stopped
    std::atomic<int> removed{0};
    std::string refusedTenant;           // set before the manager starts
    std::atomic<int> refusals{0};        // adds of refusedTenant still to refuse
    std::atomic<int> refusedTenantAdds{0};
    std::atomic<int> lastRefusedTenantAccount{0}; // the id of refusedTenant's latest account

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
    /// Extension 101 (mail to owner@<domain>) of a started manager's tenant takes a call,
    /// session `sessionId` from 200, and the caller is recording when this returns.
    void callerRecordsFor101(Vantrel::DAO& dao, const Vantrel::TenantInfo& tenant, std::int32_t sessionId)
    {
        using namespace std::chrono_literals;
        Vantrel::ExtensionRecord owner;
        owner.number = "101";
        owner.password = "secret";
        owner.profile.email = "owner@" + tenant.domain;
        ASSERT_EQ(dao.createExtension(tenant.name, owner), Vantrel::DaoResult::Ok);
        startWith(0);
        ASSERT_EQ(mManager->start(), MgrResult::Ok);
        const auto account = std::find_if(mSip->accounts.begin(), mSip->accounts.end(),
                                          [&](const SipLibrary::Account& a) { return a.tenant == tenant.name; });
        ASSERT_NE(account, mSip->accounts.end());
        Vantrel::HostEvent invite;
        invite.type = Vantrel::SIP_INVITE_INCOMING;
        invite.userId = static_cast<int>(account - mSip->accounts.begin()) + 1;
        invite.sessionId = sessionId;
        invite.caller = "sip:200@" + tenant.domain;
        invite.callee = "sip:101@" + tenant.domain;
        mSip->deliver(invite);
        Vantrel::HostEvent connected = invite;
        connected.type = Vantrel::SIP_INVITE_CONNECTED;
        mSip->deliver(connected);
        ASSERT_TRUE(waitFor([&] { return mSip->recordings == 1; }, 5s)) << "the caller's message is not recorded";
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
        EXPECT_EQ(account.localPort, 8810) << "the first of the installed system's local ports";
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

/// The PBX refuses every first REGISTER of a tenant, so its instance is made again after
/// each refusal, far more often than its expiry runs: its old message goes all the same,
/// about one period after the tenant was first served.
TEST_F(Manager, oldMessagesGoWhileRefusedRegistrationsMakeTheInstanceAgain)
{
    using namespace std::chrono_literals;
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmremade");
    Vantrel::MailRecord mail;
    mail.receiver = "101";
    mail.uniqueId = "old-message";
    mail.status = 1;
    mail.postTime = static_cast<std::uint64_t>(MailboxExpiry::systemSeconds() - 30 * 86400);
    ASSERT_EQ(dao.createMail(tenant.name, mail), Vantrel::DaoResult::Ok);
    const MailboxStore store(mWorld.config().voicemailRoot);
    fs::create_directories(store.mailsFolder(tenant.name, "101"));
    const std::string file = store.mailFile(tenant.name, "101", mail.uniqueId);
    std::ofstream(file) << "wave";
    startWith(0);
    mSip->refusedTenant = tenant.name; // no refusals: only counts the tenant's adds
    mManager->retryDelay = 10ms;
    mManager->expiryPeriod = 1s;
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    const auto gone = [&] {
        std::vector<Vantrel::MailRecord> mails;
        return dao.listMail(tenant.name, "101", mails) == Vantrel::DaoResult::Ok && mails.empty();
    };
    // Five periods of refusals, each instance living a small part of a period.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int instances = 1;
    while (!gone() && std::chrono::steady_clock::now() < deadline) {
        const int accountId = mSip->lastRefusedTenantAccount;
        Vantrel::HostEvent refused;
        refused.type = Vantrel::SIP_REGISTER_FAILURE;
        refused.userId = accountId;
        refused.statusCode = 403;
        refused.statusText = "Forbidden";
        mSip->deliver(refused);
        ASSERT_TRUE(waitFor([&] { return mSip->lastRefusedTenantAccount != accountId; }, 5s))
            << "the account was not made again";
        ++instances;
    }
    EXPECT_TRUE(gone()) << "the expired message stayed through " << instances << " instances";
    EXPECT_FALSE(fs::exists(file));
    mManager->coreRunning = false;
    mManager->stop();
    (void)dao.close();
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
    callerRecordsFor101(dao, tenant, 7);
    ASSERT_FALSE(HasFatalFailure());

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

/// Occupies every worker of a pool with a task that waits for release(): what is posted
/// meanwhile runs only once they are let go, or never when the pool stops first.
/// Thread: the test's.
class HeldWorkers {
public:
    explicit HeldWorkers(WorkerPool& pool) : mReleased(mRelease.get_future().share())
    {
        for (std::size_t i = 0; i < WorkerPool::kThreads; ++i) {
            pool.post([held = mHeld, released = mReleased] {
                ++*held;
                released.wait();
            });
        }
    }
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    [[nodiscard]] bool allHeld() const
    {
        return waitFor([&] { return *mHeld == static_cast<int>(WorkerPool::kThreads); }, std::chrono::seconds(5));
    }
    void release()
    {
        if (!mDone) {
            mDone = true;
            mRelease.set_value();
        }
    }

private:
    std::promise<void> mRelease;
    std::shared_future<void> mReleased;
    std::shared_ptr<std::atomic<int>> mHeld = std::make_shared<std::atomic<int>>(0); // outlives a failed test's frame
    bool mDone = false;
};

/// A caller is recording when the whole program stops: the stop keeps the message, and
/// its notice, which the stopped pool never starts, still reaches the tenant's SMTP server.
TEST_F(Manager, aMessageKeptByTheFullStopGetsItsNotice)
{
    using namespace std::chrono_literals;
    constexpr const char* kMailUser = "vmstop";
    constexpr const char* kMailPassword = "Vm-Stop-Secret-3";
    Vantrel::PasswordKey key;
    for (std::size_t i = 0; i < key.key.size(); ++i)
        key.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < key.iv.size(); ++i)
        key.iv[i] = static_cast<std::uint8_t>(i * 5 + 3);
    const std::string storedPassword =
        Vantrel::PasswordCipher(key, Vantrel::PasswordProfile::Gateway).encrypt(kMailPassword);
    ASSERT_FALSE(storedPassword.empty());
    Vantrel::installPasswordKey(key, Vantrel::PasswordProfile::Voicemail);
    const std::shared_ptr<void> keyGoes(nullptr, [](void*) { Vantrel::clearPasswordKey(); });
    Vantrel::test::TempDir mailFolder("vm-stop-notice");
    Vantrel::test::SmtpTestServer sink(mailFolder.path(), {"--user", kMailUser, "--password", kMailPassword,
                                                           "--mechs", "LOGIN PLAIN"});
    ASSERT_TRUE(sink.running()) << "python3-aiosmtpd is installed by scripts/test.sh";

    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmstopnotice", [&](Vantrel::TenantInfo& t) {
        t.voicemail.vm_min_valid_duration = 0; // any recording is a message
        t.mail_server.smtp_server = "127.0.0.1";
        t.mail_server.smtp_port = sink.port();
        t.mail_server.smtp_security_type = 0;
        t.mail_server.smtp_username = kMailUser;
        t.mail_server.smtp_password = storedPassword;
        t.mail_server.smtp_reply_addr = "pbx@vmstopnotice.test";
    });
    callerRecordsFor101(dao, tenant, 9);
    ASSERT_FALSE(HasFatalFailure());

    // The workers are held until the pool has stopped: the notice the stop queues can
    // never start there.
    std::future<void> stopping; // destroyed after `held`, which lets the stop end
    HeldWorkers held(mManager->workerPool());
    ASSERT_TRUE(held.allHeld());
    mManager->coreRunning = false;
    stopping = std::async(std::launch::async, [&] { mManager->stop(); });
    const bool poolStopped = waitFor([&] { return mManager->workerPool().stopped(); }, 10s);
    held.release();
    ASSERT_TRUE(poolStopped);
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready) << "the stop did not end";

    std::vector<Vantrel::MailRecord> mails;
    ASSERT_EQ(dao.listMail(tenant.name, "101", mails), Vantrel::DaoResult::Ok);
    EXPECT_EQ(mails.size(), 1u) << "the message was not kept";
    const auto sent = sink.mails();
    ASSERT_EQ(sent.size(), 1u) << "the notice was dropped at the stop";
    EXPECT_NE(sent[0].meta.find(R"("rcpt_tos": ["owner@vmstopnotice.test"])"), std::string::npos) << sent[0].meta;
    EXPECT_NE(sent[0].content.find("Subject: New voicemail\r\n"), std::string::npos) << sent[0].content;
    (void)dao.close();
}

/// Notices the stopped pool left: the stop sends them while its limit has not passed, and
/// says how many it drops after that.
struct DrainCase {
    const char* name;
    std::chrono::milliseconds firstTakes; // how far the first notice moves the clock
    int sent;                             // of three queued
    const char* warning;                  // logged at the stop; empty: none
};

std::ostream& operator<<(std::ostream& out, const DrainCase& c)
{
    return out << c.name;
}

class NoticeDrain : public Manager, public testing::WithParamInterface<DrainCase> {};

TEST_P(NoticeDrain, theStopSendsQueuedNoticesUntilItsLimit)
{
    using namespace std::chrono_literals;
    const auto& c = GetParam();
    startWith(0);
    Vantrel::ManualClock clock;
    mManager->clock = &clock;
    mManager->noticeDrainLimit = 1000ms;
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    std::future<void> stopping; // destroyed after `held`, which lets the stop end
    HeldWorkers held(mManager->workerPool());
    ASSERT_TRUE(held.allHeld());
    std::atomic<int> sent{0};
    mManager->postDetached([&] {
        clock.advance(c.firstTakes);
        ++sent;
    });
    for (int i = 0; i < 2; ++i) {
        mManager->postDetached([&] { ++sent; });
    }
    mManager->coreRunning = false;
    stopping = std::async(std::launch::async, [&] { mManager->stop(); });
    const bool poolStopped = waitFor([&] { return mManager->workerPool().stopped(); }, 10s);
    held.release();
    ASSERT_TRUE(poolStopped);
    ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready) << "the stop did not end";
    EXPECT_EQ(sent, c.sent);
    const fs::path logs = mWorld.root() / "data/log";
    if (*c.warning != '\0') {
        EXPECT_TRUE(waitFor([&] { return logText(logs).find(c.warning) != std::string::npos; }, 10s))
            << logText(logs);
    } else {
        EXPECT_EQ(logText(logs).find("mail notice(s) not sent"), std::string::npos) << logText(logs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NoticeDrain,
    testing::Values(DrainCase{"allWithinTheLimit", std::chrono::milliseconds(999), 3, ""},
                    DrainCase{"limitReachedByTheFirst", std::chrono::milliseconds(1000), 1,
                              "Stop took too long: 2 mail notice(s) not sent."}),
    [](const testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

/// A tenant listed at start-up whose record cannot be read: the others are served, the
/// skip is logged with its name, and the tenant gets its account once it can be read, by
/// the retry or by an update.
struct LaterCase {
    const char* name;
    bool byUpdate; // else the retry after retryDelay
};

std::ostream& operator<<(std::ostream& out, const LaterCase& c)
{
    return out << c.name;
}

class UnreadableAtStart : public Manager, public testing::WithParamInterface<LaterCase> {};

TEST_P(UnreadableAtStart, isReportedAndServedOnceItCanBeRead)
{
    using namespace std::chrono_literals;
    const auto& c = GetParam();
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto withPassword = [](Vantrel::TenantInfo& t) { t.voicemail.vm_password = "stored-form"; };
    (void)storeTenant(dao, "vmreadable", withPassword);
    const auto broken = storeTenant(dao, "vmunreadable", withPassword);
    // Without its option row the tenant is listed but not read; a write drops it from the cache.
    sql("CREATE TABLE vm_option_away AS SELECT o.* FROM tenant_option o JOIN tenant t ON t.id_tenant = o.id_tenant "
        "WHERE t.name = 'vmunreadable'");
    sql("DELETE FROM tenant_option USING tenant WHERE tenant.id_tenant = tenant_option.id_tenant AND "
        "tenant.name = 'vmunreadable'");
    bool duplicate = false;
    ASSERT_EQ(dao.updateTenantDomain(broken.name, broken.domain, duplicate), Vantrel::DaoResult::Ok);

    startWith(0);
    // The retry can run only once the row is back: the workers are held from the start.
    mManager->retryDelay = c.byUpdate ? std::chrono::milliseconds(1h) : std::chrono::milliseconds(50ms);
    HeldWorkers held(mManager->workerPool());
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    ASSERT_TRUE(held.allHeld());
    const std::size_t served = mManager->accountCount();
    const fs::path logs = mWorld.root() / "data/log";
    EXPECT_TRUE(waitFor(
        [&] {
            return logText(logs).find("Retrieve tenant failed. Error code = [101]. Tenant ID = [vmunreadable].") !=
                   std::string::npos;
        },
        10s))
        << logText(logs);
    EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / "vmreadable")) << "the other tenant is not served";
    EXPECT_FALSE(fs::exists(mWorld.voicemail() / "vmunreadable"));

    sql("INSERT INTO tenant_option SELECT * FROM vm_option_away");
    held.release();
    if (c.byUpdate) {
        mManager->updateInstance(broken.name, broken);
    }
    EXPECT_TRUE(waitFor([&] { return mManager->accountCount() == served + 1; }, 10s))
        << "the tenant never got its account";
    EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / "vmunreadable"));
    mManager->coreRunning = false;
    mManager->stop();
    (void)dao.close();
    std::vector<std::string> tenants;
    for (const auto& account : mSip->accounts) {
        tenants.push_back(account.tenant);
    }
    EXPECT_EQ(std::count(tenants.begin(), tenants.end(), "vmreadable"), 1);
    EXPECT_EQ(std::count(tenants.begin(), tenants.end(), "vmunreadable"), 1);
}

INSTANTIATE_TEST_SUITE_P(Later, UnreadableAtStart,
                         testing::Values(LaterCase{"byTheRetry", false}, LaterCase{"byAnUpdate", true}),
                         [](const testing::TestParamInfo<LaterCase>& info) { return std::string(info.param.name); });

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

/// A SipInfoUpdate that names no transport the accounts can use: the gateway sends one
/// without protocol and port when the PBX has neither UDP nor TCP, and one without
/// address when the PBX has none.
struct PartialSipInfo {
    const char* name;
    const char* address;
    const char* protocol;
    std::uint32_t port;
};

std::ostream& operator<<(std::ostream& out, const PartialSipInfo& c)
{
    return out << c.name;
}

class PartialSipInfos : public Manager, public testing::WithParamInterface<PartialSipInfo> {};

/// What the update lacks stays as it was: every tenant keeps its account on the PBX's
/// transport, and the named one (whose domain may have changed) is made again on it.
TEST_P(PartialSipInfos, keepTheTransportAndEveryAccount)
{
    const auto& c = GetParam();
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('TLS', 5061)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, "vmpartial");
    (void)storeTenant(dao, "vmbystander");
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    ASSERT_EQ(mManager->transportProtocol(), "TLS");
    const std::size_t served = mManager->accountCount();
    const std::size_t made = mSip->accounts.size();

    mManager->updateSipInfo(c.address, c.protocol, c.port, tenant.name, tenant.domain);
    std::promise<void> done;
    mManager->workerPool().postInOrder([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mManager->accountCount(), served) << "tenants lost their accounts";
    EXPECT_EQ(mManager->pbxAddress(), "10.1.2.3");
    EXPECT_EQ(mManager->transportProtocol(), "TLS");
    mManager->coreRunning = false;
    mManager->stop();
    ASSERT_EQ(mSip->accounts.size(), made + 1) << "only the named tenant is made again";
    const auto& again = mSip->accounts.back();
    EXPECT_EQ(again.tenant, tenant.name);
    EXPECT_EQ(again.pbxAddress, "10.1.2.3");
    EXPECT_EQ(again.protocol, "TLS");
    EXPECT_EQ(again.pbxPort, 5061);
    (void)dao.close();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, PartialSipInfos,
    testing::Values(PartialSipInfo{"withoutTransport", "10.1.2.3", "", 0},
                    PartialSipInfo{"withoutAddress", "", "TLS", 5061},
                    PartialSipInfo{"withoutPort", "10.1.2.3", "UDP", 0},
                    PartialSipInfo{"portOutOfRange", "10.1.2.3", "TCP", 70000},
                    PartialSipInfo{"transportNotForAccounts", "10.1.2.3", "WSS", 443}),
    [](const testing::TestParamInfo<PartialSipInfo>& info) { return std::string(info.param.name); });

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

/// At the next start a deleted tenant's folder goes and its uploads stay refused, unless
/// the data access lists the tenant again: stored anew while no CreateInstance reached
/// this server, it is served, and its folder stays. Both hold over one more start.
TEST_F(Manager, deletionsOfAnEarlierRunAreFinishedUnlessTheTenantIsStoredAgain)
{
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    for (const char* tenant : {"vmgone", "vmagain"}) {
        fs::create_directories(mWorld.voicemail() / tenant);
        mManager->deleteInstance(tenant);
        ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / tenant); })) << tenant;
    }
    mManager->coreRunning = false;
    mManager->stop();
    mManager.reset();
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    (void)storeTenant(dao, "vmagain");
    (void)dao.close();
    // What a removal cut short left, and a greeting of the tenant stored again.
    fs::create_directories(mWorld.voicemail() / "vmgone/101/mails");
    std::ofstream(mWorld.voicemail() / "vmgone/101/mails/m.wav") << "left";
    fs::create_directories(mWorld.voicemail() / "vmagain/101/greetings");
    std::ofstream(mWorld.voicemail() / "vmagain/101/greetings/hello.wav") << "kept";
    for (int run = 0; run < 2; ++run) {
        startWith(0);
        ASSERT_EQ(mManager->start(), MgrResult::Ok);
        EXPECT_FALSE(fs::exists(mWorld.voicemail() / "vmgone")) << run;
        EXPECT_EQ(mManager->tenantFolders().change("vmgone", [] {}), FolderChange::TenantDeleted) << run;
        EXPECT_TRUE(fs::exists(mWorld.voicemail() / "vmagain/101/greetings/hello.wav")) << run;
        EXPECT_EQ(mManager->tenantFolders().change("vmagain", [] {}), FolderChange::Done) << run;
        mManager->coreRunning = false;
        mManager->stop();
        mManager.reset();
    }
}

/// A deleted tenant whose record can still be read (here the cache keeps the copy read
/// before the gateway removed the tenant, as an update or retry queued behind the deletion
/// holds one) gets neither an account nor its folder again, from an update or from the
/// retry of its refused account, unless the database stores the tenant again: then the
/// update serves it and its mark goes.
struct LateAddCase {
    const char* name;
    bool byUpdate;     // else the retry of the account the library refused at start
    bool storedAgain;  // the tenant is stored anew before the update
};

std::ostream& operator<<(std::ostream& out, const LateAddCase& c)
{
    return out << c.name;
}

class LateAdd : public Manager, public testing::WithParamInterface<LateAddCase> {};

TEST_P(LateAdd, makesADeletedTenantsFolderOnlyOnceItIsStoredAgain)
{
    using namespace std::chrono_literals;
    const auto& c = GetParam();
    constexpr const char* kTenant = "vmlate";
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    Vantrel::DAO dao;
    ASSERT_EQ(dao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), Vantrel::DaoResult::Ok);
    const auto tenant = storeTenant(dao, kTenant);
    startWith(0);
    mSip->refusedTenant = kTenant;
    if (!c.byUpdate) {
        mSip->refusals = 1;
        mManager->retryDelay = 50ms;
    }
    // The retry waits for the workers until the deletion has been asked for.
    std::optional<HeldWorkers> held;
    if (!c.byUpdate) {
        held.emplace(mManager->workerPool());
    }
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    ASSERT_EQ(mSip->refusedTenantAdds, 1);
    const std::size_t others = mManager->accountCount() - (c.byUpdate ? 1 : 0);
    Vantrel::TenantInfo cached;
    ASSERT_EQ(dao.getTenant(kTenant, cached), Vantrel::DaoResult::Ok);

    // The gateway removes the tenant, then asks for the deletion.
    sql(std::string("DELETE FROM tenant WHERE name = '") + kTenant + "'");
    mManager->deleteInstance(kTenant);
    if (held) {
        ASSERT_TRUE(held->allHeld());
        held->release();
    } else {
        ASSERT_TRUE(waitFor([&] { return mManager->accountCount() == others; }, 10s));
        ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / kTenant); }, 10s));
        if (c.storedAgain) {
            (void)storeTenant(dao, kTenant);
        }
        mManager->updateInstance(kTenant, tenant);
    }
    const fs::path logs = mWorld.root() / "data/log";
    const fs::path mark = mWorld.root() / "data/voicemail.deleted" / (std::string(kTenant) + ".mark");
    if (c.storedAgain) {
        EXPECT_TRUE(waitFor([&] { return mManager->accountCount() == others + 1; }, 10s));
        EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / kTenant));
        EXPECT_EQ(mManager->tenantFolders().change(kTenant, [] {}), FolderChange::Done);
        EXPECT_FALSE(fs::exists(mark));
    } else {
        const std::string refusal =
            std::string("Deleted tenant not served: the data access does not store it again. Tenant ID = [") +
            kTenant + "].";
        EXPECT_TRUE(waitFor([&] { return logText(logs).find(refusal) != std::string::npos; }, 10s))
            << logText(logs);
        EXPECT_EQ(mManager->accountCount(), others);
        EXPECT_FALSE(fs::exists(mWorld.voicemail() / kTenant));
        EXPECT_EQ(mManager->tenantFolders().change(kTenant, [] {}), FolderChange::TenantDeleted);
        EXPECT_TRUE(fs::exists(mark));
        if (c.byUpdate) {
            EXPECT_NE(logText(logs).find(std::string("Update instance failed. Tenant ID = ") + kTenant + "."),
                      std::string::npos);
        }
    }
    mManager->coreRunning = false;
    mManager->stop();
    (void)dao.close();
    EXPECT_EQ(mSip->refusedTenantAdds, c.storedAgain ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, LateAdd,
                         testing::Values(LateAddCase{"anUpdate", true, false},
                                         LateAddCase{"anUpdateOnceStoredAgain", true, true},
                                         LateAddCase{"theRetryOfARefusedAccount", false, false}),
                         [](const testing::TestParamInfo<LateAddCase>& info) { return std::string(info.param.name); });

/// A mark goes at a start that finds its tenant unlisted and nothing of its folder left;
/// that run still refuses the tenant. A start that had to remove what a removal left
/// keeps the mark until the next one; while the tenants cannot be listed, all stay.
TEST_F(Manager, aDeletedTenantsMarkGoesOnceAStartFindsNothingLeftOfIt)
{
    const fs::path marks = mWorld.root() / "data/voicemail.deleted";
    const auto markedTenants = [&] {
        std::vector<std::string> names;
        if (fs::exists(marks)) {
            for (const auto& entry : fs::directory_iterator(marks)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto run = [&](const std::function<void()>& whileUp) {
        startWith(0);
        ASSERT_EQ(mManager->start(), MgrResult::Ok);
        whileUp();
        mManager->coreRunning = false;
        mManager->stop();
        mManager.reset();
    };
    run([&] {
        for (const char* tenant : {"vmdone", "vmcut"}) {
            fs::create_directories(mWorld.voicemail() / tenant / "101");
            mManager->deleteInstance(tenant);
            ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / tenant); })) << tenant;
        }
    });
    // What a removal cut short left.
    fs::create_directories(mWorld.voicemail() / "vmcut/101/mails");
    std::ofstream(mWorld.voicemail() / "vmcut/101/mails/m.wav") << "left";
    sql("ALTER TABLE tenant RENAME TO tenant_away");
    run([&] { EXPECT_TRUE(fs::exists(mWorld.voicemail() / "vmcut/101/mails/m.wav")); });
    EXPECT_EQ(markedTenants(), (std::vector<std::string>{"vmcut.mark", "vmdone.mark"}));
    sql("ALTER TABLE tenant_away RENAME TO tenant");
    run([&] {
        EXPECT_FALSE(fs::exists(mWorld.voicemail() / "vmcut"));
        for (const char* tenant : {"vmdone", "vmcut"}) {
            EXPECT_EQ(mManager->tenantFolders().change(tenant, [] {}), FolderChange::TenantDeleted) << tenant;
        }
    });
    EXPECT_EQ(markedTenants(), std::vector<std::string>{"vmcut.mark"});
    run([&] { EXPECT_EQ(mManager->tenantFolders().change("vmcut", [] {}), FolderChange::TenantDeleted); });
    EXPECT_TRUE(markedTenants().empty());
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

/// A tenant deleted and created again in quick succession ends served, with its account
/// and folder: tenant tasks run one after another in the order they came (on the pool
/// side by side, a late deletion removed the tenant made again after it). The first
/// round holds the line with a task of its own, so that the later tasks would pass it
/// if they did not queue behind it.
TEST_F(Manager, tenantTasksRunInTheOrderTheyCame)
{
    sql("UPDATE setting SET value = '10.1.2.3' WHERE name = 'pbx_ipv4'");
    sql("INSERT INTO transport(protocol, port) VALUES ('UDP', 5060)");
    startWith(0);
    ASSERT_EQ(mManager->start(), MgrResult::Ok);
    const std::size_t before = mManager->accountCount();
    Vantrel::TenantInfo tenant;
    tenant.name = "vmorder";
    tenant.domain = "order.test";
    tenant.voicemail.vm_ext_id = "800";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    mManager->workerPool().postInOrder([released] { released.wait(); });
    mManager->createInstance(tenant);
    mManager->deleteInstance(tenant.name);
    mManager->createInstance(tenant);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(mManager->accountCount(), before) << "a tenant task passed the one before it";
    release.set_value();
    mSip->addDelayMs = 20;  // each add holds the lock while the next tasks queue behind it
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            mManager->deleteInstance(tenant.name);
            mManager->createInstance(tenant);
            mManager->deleteInstance(tenant.name);
            mManager->createInstance(tenant);
        }
        std::promise<void> done;
        mManager->workerPool().postInOrder([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(mManager->accountCount(), before + 1) << "round " << round;
        EXPECT_TRUE(fs::is_directory(mWorld.voicemail() / tenant.name)) << "round " << round;
        EXPECT_EQ(mManager->tenantFolders().change(tenant.name, [] {}), FolderChange::Done) << "round " << round;
    }
    mManager->coreRunning = false;
    mManager->stop();
}

} // namespace
