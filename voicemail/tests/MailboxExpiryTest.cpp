#include "dataaccess/dao/DAO.hpp"
#include "voicemail/InstanceSettings.hpp"
#include "voicemail/MailboxExpiry.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86400;

/// Messages of one tenant with a retention of 7 days, in the world's database and store.
class Expiry : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        ASSERT_EQ(mDao.init(mWorld.config().dbSettings(), mWorld.config().redisEndpoint()), DaoResult::Ok);
        Vantrel::TenantInfo tenant;
        tenant.name = "vmexpiry";
        tenant.domain = "vmexpiry.test";
        tenant.password = "5f4dcc3b5aa765d61d8327deb882cf99";
        tenant.voicemail.vm_ext_id = "8000";
        ASSERT_EQ(mDao.createTenant(tenant), DaoResult::Ok);
        mExpiry = std::make_shared<MailboxExpiry>(mDao, mPool, mStore, "vmexpiry", 7);
    }
    void TearDown() override { (void)mDao.close(); }

    /// A message of mailbox `receiver` posted at `postTime`, with its file unless told.
    std::string post(const std::string& receiver, std::int64_t postTime, bool withFile = true)
    {
        Vantrel::MailRecord mail;
        mail.receiver = receiver;
        mail.uniqueId = "m" + std::to_string(mCount++) + "-" + std::to_string(postTime);
        mail.status = 1;
        mail.postTime = static_cast<std::uint64_t>(postTime);
        EXPECT_EQ(mDao.createMail("vmexpiry", mail), DaoResult::Ok);
        if (withFile) {
            fs::create_directories(mStore.mailsFolder("vmexpiry", receiver));
            std::ofstream(mStore.mailFile("vmexpiry", receiver, mail.uniqueId)) << "wave";
        }
        return mail.uniqueId;
    }
    std::size_t rows(const std::string& receiver)
    {
        std::vector<Vantrel::MailRecord> mails;
        EXPECT_EQ(mDao.listMail("vmexpiry", receiver, mails), DaoResult::Ok);
        return mails.size();
    }
    std::size_t files(const std::string& receiver)
    {
        const fs::path folder = mStore.mailsFolder("vmexpiry", receiver);
        return fs::exists(folder)
                   ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()))
                   : 0;
    }

    Vantrel::voicemail::test::VoicemailWorld mWorld;
    Vantrel::DAO mDao;
    WorkerPool mPool;
    MailboxStore mStore{mWorld.voicemail().string()};
    std::shared_ptr<MailboxExpiry> mExpiry;
    int mCount = 0;
};

TEST_F(Expiry, backlogGoesTwentyOldestPerRun)
{
    for (int i = 0; i < 25; ++i) {
        (void)post(i % 2 == 0 ? "101" : "102", kNow - 30 * kDay + i);
    }
    (void)post("101", kNow - kDay);
    EXPECT_EQ(mExpiry->runOnce(kNow), 20u);
    EXPECT_EQ(rows("101") + rows("102"), 6u);
    EXPECT_EQ(files("101") + files("102"), 6u);
    EXPECT_EQ(mExpiry->runOnce(kNow + 3600), 5u);
    EXPECT_EQ(rows("101"), 1u) << "the message within its retention stays";
    EXPECT_EQ(files("101"), 1u);
    EXPECT_EQ(rows("102"), 0u);
}

TEST_F(Expiry, messageAtTheCutOffGoesOneSecondYoungerStays)
{
    (void)post("101", kNow - 7 * kDay);
    (void)post("101", kNow - 7 * kDay + 1);
    EXPECT_EQ(mExpiry->runOnce(kNow), 1u);
    EXPECT_EQ(rows("101"), 1u);
    EXPECT_EQ(files("101"), 1u);
}

TEST_F(Expiry, rowWhoseFileWasRemovedByHandStillGoes)
{
    (void)post("101", kNow - 10 * kDay, false);
    EXPECT_EQ(mExpiry->runOnce(kNow), 1u);
    EXPECT_EQ(rows("101"), 0u);
}

/// The row names the file; a row whose receiver or unique id would lead out of its mailbox
/// (the server writes none such, the database may hold one) removes no file of another
/// folder, and still goes.
TEST_F(Expiry, rowWhoseNamesLeaveItsMailboxRemovesNoFileElsewhere)
{
    struct Case {
        const char* receiver;
        const char* uniqueId;
        fs::path reached;  // what the row's path would name
    };
    const Case cases[] = {
        {"101", "../greetings/hello", mWorld.voicemail() / "vmexpiry/101/greetings/hello.wav"},
        {"../vmother/101", "kept", mWorld.voicemail() / "vmother/101/mails/kept.wav"},
    };
    fs::create_directories(mStore.mailsFolder("vmexpiry", "101"));
    for (const auto& c : cases) {
        fs::create_directories(c.reached.parent_path());
        std::ofstream(c.reached) << "wave";
        Vantrel::MailRecord mail;
        mail.receiver = c.receiver;
        mail.uniqueId = c.uniqueId;
        mail.status = 1;
        mail.postTime = static_cast<std::uint64_t>(kNow - 10 * kDay);
        ASSERT_EQ(mDao.createMail("vmexpiry", mail), DaoResult::Ok) << c.uniqueId;
    }
    EXPECT_EQ(mExpiry->runOnce(kNow), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_TRUE(fs::exists(c.reached)) << c.reached << " was removed by an expired row";
        EXPECT_EQ(rows(c.receiver), 0u) << c.uniqueId;
    }
}

/// The instance stops its expiry and the data access is closed next: a run under way
/// (here held at its clock reading) ends before stop returns, so it never works on a
/// closed data access.
TEST_F(Expiry, stopWaitsForTheRunUnderWay)
{
    using namespace std::chrono_literals;
    (void)post("101", kNow - 10 * kDay);
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    const auto heldClock = [&] {
        if (runs++ == 0) {
            entered.set_value();
            released.wait();
        }
        return kNow;
    };
    const auto expiry = std::make_shared<MailboxExpiry>(mDao, mPool, mStore, "vmexpiry", 7, heldClock, 10ms);
    ASSERT_TRUE(mPool.start(1));
    expiry->start();
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready) << "no run began";
    auto stopped = std::async(std::launch::async, [&] { expiry->stop(); });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "stop returned while a run was under way";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "stop did not return after the run";
    EXPECT_EQ(rows("101"), 0u) << "the run under way finished its work";
    EXPECT_EQ(runs, 1) << "no run after stop";
    mPool.stop();
}

/// The retention a CreateInstance or UpdateInstance asks for, as the instance's expiry
/// takes it: a count past the record's signed range keeps messages for ever, never
/// (wrapped below zero) for no time at all.
TEST_F(Expiry, requestedRetentionPastTheRecordsRangeKeepsEveryMessage)
{
    struct Case {
        std::uint32_t requested;
        std::uint32_t kept;
    };
    const Case cases[] = {{7, 7}, {0, 0}, {0x7fffffffu, 0x7fffffffu}, {0x80000000u, 0x7fffffffu},
                          {0xffffffffu, 0x7fffffffu}};
    for (const auto& c : cases) {
        const auto tenant = tenantOfInstanceRequest("vmexpiry", true, "vmexpiry.test", "8000", c.requested, c.requested);
        EXPECT_EQ(retentionDaysOf(tenant), c.kept) << c.requested;
        EXPECT_GE(tenant.voicemail.vm_min_valid_duration, 0) << c.requested;
    }
    (void)post("101", kNow - 365 * kDay);
    const auto days = retentionDaysOf(tenantOfInstanceRequest("vmexpiry", true, "", "8000", 1, 0x80000000u));
    MailboxExpiry expiry(mDao, mPool, mStore, "vmexpiry", days);
    EXPECT_EQ(expiry.runOnce(kNow), 0u);
    EXPECT_EQ(rows("101"), 1u) << "a year-old message went under a retention of 2^31 days";
}

} // namespace
