// The new-message mail as a real SMTP server receives it: its language and greeting, its
// single recipient and plain text, and what is logged when no mail can go.

#include "voicemail/notice/MailNotice.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/smtp/tests/SmtpTestServer.hpp"
#include "common/util/testing/TempDir.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <openssl/rand.h>

#include <mutex>

// The Redis database index of this program.
int Vantrel::test::DaoTest::sRedisDatabase = 8;

namespace Vantrel::voicemail {

// Lets a failed comparison print name and number, such as "NoAddress(2)". It stands in the enum's
// own namespace, where argument-dependent lookup finds it from inside gtest.
inline std::ostream& operator<<(std::ostream& os, MailNoticeResult r)
{
    return os << toString(r) << '(' << static_cast<int>(r) << ')';
}

namespace {

constexpr const char* kMailUser = "vmailer";
constexpr const char* kMailPassword = "Vm-Smtp-Secret-7";
constexpr const char* kOwnerAddress = "owner@example.test";

/// Every log line written while it lives.
class LogLines {
public:
    // Swaps the logger's process-wide output function for one that stores the lines here, and
    // keeps the old one for the destructor to put back. Lines logged before construction are not
    // seen, so the tests create this object after their setup and just before the send.
    LogLines()
    {
        auto& param = LoggerInstance::instance().param();
        mSaved = param.outputFunction;
        param.outputFunction = [this](const char* text, std::size_t length, bool) {
            // The logger may call this from a thread other than the one reading the lines, so
            // writer and readers share the mutex.
            const std::lock_guard lock(mMutex);
            mLines.emplace_back(text, length);
        };
    }
    ~LogLines() { LoggerInstance::instance().param().outputFunction = mSaved; }
    // The installed function holds `this`; a copy would also restore the output a second time when
    // it is destroyed.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    /// The lines at error level that contain `text`.
    [[nodiscard]] int errorsWith(const std::string& text) const
    {
        // Counts lines, not occurrences: a line holding `text` twice adds one. The level is
        // recognised by the word ERROR between spaces in the formatted line.
        const std::lock_guard lock(mMutex);
        int count = 0;
        for (const auto& line : mLines)
            if (line.find(" ERROR ") != std::string::npos && line.find(text) != std::string::npos)
                ++count;
        return count;
    }
    [[nodiscard]] std::string all() const
    {
        const std::lock_guard lock(mMutex);
        std::string out;
        for (const auto& line : mLines)
            out += line;
        return out;
    }

private:
    LogParam::Output mSaved;
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Gives each test a tenant whose SMTP password is stored encrypted, the matching key installed,
// and helpers to start a mail sink and point the tenant at it.
class MailNoticeTest : public test::DaoTest {
protected:
    void SetUp() override
    {
        test::DaoTest::SetUp();
        // A fatal failure or skip in the base `SetUp` only returns from that function, so it has
        // to be checked here before going on. A skip becomes a failure this way.
        ASSERT_FALSE(IsSkipped() || HasFatalFailure()) << "needs the servers of scripts/test.sh";
        PasswordKey key;
        // RAND_bytes returns 1 on success. Key and IV are new for each test, so the stored form
        // differs from run to run.
        ASSERT_EQ(RAND_bytes(key.key.data(), static_cast<int>(key.key.size())), 1);
        ASSERT_EQ(RAND_bytes(key.iv.data(), static_cast<int>(key.iv.size())), 1);
        // The gateway stores the password; the voicemail server only decrypts it.
        mStoredPassword = PasswordCipher(key, PasswordProfile::Gateway).encrypt(kMailPassword);
        ASSERT_FALSE(mStoredPassword.empty());
        // `decryptPassword` takes no key argument, so the code under test depends on the key
        // installed here before any send.
        installPasswordKey(key, PasswordProfile::Voicemail);
    }
    void TearDown() override
    {
        // gtest runs `TearDown` even when `SetUp` failed, so this can run with no key installed.
        // Clearing it keeps one test's key from reaching the next.
        clearPasswordKey();
        test::DaoTest::TearDown();
    }

    /// A sink that signs in kMailUser with `password`, keeping its mails in a folder of its own.
    std::unique_ptr<test::SmtpTestServer> startSink(const std::string& password = kMailPassword)
    {
        // The fixture owns the folder, so it outlives the sink that a test holds in a local
        // variable. A test with two sinks gets two folders, and their mails never mix.
        mSinkFolders.push_back(std::make_unique<test::TempDir>("vm-notice"));
        auto sink = std::make_unique<test::SmtpTestServer>(
            mSinkFolders.back()->path(), std::vector<std::string>{"--user", kMailUser, "--password", password,
                                                                  "--mechs", "LOGIN PLAIN"});
        // The ASSERT macros need a function returning void, so this one can only record the
        // failure; the tests assert `running()` again before they use the sink.
        EXPECT_TRUE(sink->running()) << "python3-aiosmtpd is installed by scripts/test.sh";
        return sink;
    }
    /// Points the test tenant's mail server at the sink and sets its region.
    void useMailServer(std::uint16_t port, const std::string& region = "United States")
    {
        // Starts from the stored tenant, so fields not set below are written back with the values
        // they had.
        TenantInfo t;
        ASSERT_EQ(mDao->getTenant(mTenant, t), DaoResult::Ok);
        t.update_profile = true;
        t.update_mail_server = true;
        t.region = region;
        t.mail_server.smtp_server = "127.0.0.1";
        t.mail_server.smtp_port = port;
        t.mail_server.smtp_security_type = 0;
        t.mail_server.smtp_username = kMailUser;
        // The encrypted form goes into the record, as `mail` decrypts it before signing in.
        t.mail_server.smtp_password = mStoredPassword;
        t.mail_server.smtp_reply_addr = "pbx@example.test";
        ASSERT_EQ(mDao->updateTenant(mTenant, t), DaoResult::Ok);
    }
    // Built in memory only, since `send` takes the owner as an argument and looks up just the
    // tenant. The number is fixed at 101, which the log checks and the greeting without a name
    // rely on.
    static ExtensionRecord owner(const std::string& first, const std::string& last,
                                 const std::string& email = kOwnerAddress)
    {
        ExtensionRecord e;
        e.number = "101";
        e.profile.firstName = first;
        e.profile.lastName = last;
        e.profile.email = email;
        return e;
    }

    std::vector<std::unique_ptr<test::TempDir>> mSinkFolders;
    // The encrypted form of kMailPassword under this test's key.
    std::string mStoredPassword;
};

// One row of the body test. `text` is used twice: as the start of the mail the sink received and
// as the exact result of `body`.
struct BodyCase {
    const char* name;
    const char* region;
    const char* first;
    const char* last;
    const char* text;
};

// Without this gtest would print the parameter as raw bytes.
std::ostream& operator<<(std::ostream& os, const BodyCase& c)
{
    return os << c.name;
}

class MailNoticeBody : public MailNoticeTest, public ::testing::WithParamInterface<BodyCase> {};

// Sends through the whole path and checks the mail as the server stored it, then calls `body`
// directly for the same owner and region.
TEST_P(MailNoticeBody, oneTextMailToTheOwnerAlone)
{
    const auto& c = GetParam();
    auto sink = startSink();
    ASSERT_TRUE(sink->running());
    useMailServer(sink->port(), c.region);
    // Created after the sink and the tenant are set up, so it holds only what the send logs.
    const LogLines log;
    ::testing::internal::CaptureStderr();
    const MailNoticeResult result = MailNotice(*mDao).send(mTenant, owner(c.first, c.last));
    // Taken before the first assertion, so that stderr is released whatever the result. The SMTP
    // steps print their own errors, so this text is searched for the password as well as the log.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, MailNoticeResult::Sent) << errors << log.all();

    const auto mails = sink->mails();
    ASSERT_EQ(mails.size(), 1U);
    const auto& mail = mails[0];
    EXPECT_NE(mail.meta.find(R"("rcpt_tos": [")" + std::string(kOwnerAddress) + R"("])"), std::string::npos)
        << mail.meta;
    EXPECT_NE(mail.meta.find(R"("mail_from": "pbx@example.test")"), std::string::npos) << mail.meta;
    EXPECT_NE(mail.meta.find(R"("authenticated": true)"), std::string::npos) << mail.meta;
    EXPECT_NE(mail.content.find("Subject: New voicemail\r\n"), std::string::npos) << mail.content;
    EXPECT_NE(mail.content.find("Vantrel PBX"), std::string::npos) << mail.content;
    // Plain text in UTF-8, said so; no multipart, so no attachment.
    EXPECT_NE(mail.content.find("Content-type: text/plain; charset=\"UTF-8\"\r\n"), std::string::npos)
        << mail.content;
    EXPECT_EQ(mail.content.find("multipart"), std::string::npos) << mail.content;
    // `rfind` from position 0 can match only at the very start, so this is a prefix test; anything
    // after the expected text in the received mail is ignored.
    EXPECT_EQ(mail.text.rfind(c.text, 0), 0U) << mail.text;
    TenantInfo tenant;
    // The region is the only tenant field `body` reads, so an otherwise default record is enough.
    tenant.region = c.region;
    EXPECT_EQ(MailNotice::body(tenant, owner(c.first, c.last)), c.text);
    EXPECT_EQ(log.all().find(kMailPassword), std::string::npos);
    EXPECT_EQ(errors.find(kMailPassword), std::string::npos);
}

// The region must match as a whole, in either case: "china" and "CHINA" give the Chinese text,
// "Chinatown" the English one. Each name ends the generated test name, so it must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Regions, MailNoticeBody,
    ::testing::Values(
        BodyCase{"englishFirstAndLast", "United States", "Ada", "Byron",
                 "Dear Ada Byron:\r\n\t\tNew voicemail received.\r\n"},
        BodyCase{"englishFirstAlone", "Germany", "Ada", "", "Dear Ada:\r\n\t\tNew voicemail received.\r\n"},
        BodyCase{"englishNoNameGivesTheNumber", "United States", "", "",
                 "Dear 101:\r\n\t\tNew voicemail received.\r\n"},
        BodyCase{"englishForARegionThatOnlyStartsWithChina", "Chinatown", "Ada", "",
                 "Dear Ada:\r\n\t\tNew voicemail received.\r\n"},
        BodyCase{"chineseForChinaInLowerCase", "china", "Wei", "Zhang",
                 "亲爱的 Wei Zhang:\r\n\t\t您收到了新的语音邮件.\r\n"},
        BodyCase{"chineseForChinaInUpperCase", "CHINA", "", "", "亲爱的 101:\r\n\t\t您收到了新的语音邮件.\r\n"},
        BodyCase{"chineseForTheRegionInChinese", "中国", "Wei", "",
                 "亲爱的 Wei:\r\n\t\t您收到了新的语音邮件.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailNoticeTest, ownerWithoutAddressGetsNoMailAndNoLogLine)
{
    auto sink = startSink();
    ASSERT_TRUE(sink->running());
    // Server, account and key are all valid here, which leaves the empty address as the only
    // reason for no mail.
    useMailServer(sink->port());
    const LogLines log;
    EXPECT_EQ(MailNotice(*mDao).send(mTenant, owner("Ada", "", "")), MailNoticeResult::NoAddress);
    // The send is synchronous: had it connected, the sink would have seen it by now.
    EXPECT_EQ(sink->mailCommands(), 0);
    EXPECT_EQ(log.all(), "");
}

// The stored password decrypts without trouble, but the sink expects another one, so the failure
// comes from the SMTP sign-in.
TEST_F(MailNoticeTest, wrongSmtpPasswordLogsTheFailureOnceAndNeverThePassword)
{
    auto sink = startSink("Another-Password-9");
    ASSERT_TRUE(sink->running());
    useMailServer(sink->port());
    const LogLines log;
    ::testing::internal::CaptureStderr();
    const MailNoticeResult result = MailNotice(*mDao).send(mTenant, owner("Ada", ""));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, MailNoticeResult::SendFailed);
    EXPECT_TRUE(sink->mails().empty());
    EXPECT_EQ(log.errorsWith("Send mail notify failed. Extension number = 101."), 1) << log.all();
    // The shorter text also begins the invalid-tenant line, so a count of 1 here rules out a
    // second line of either wording.
    EXPECT_EQ(log.errorsWith("Send mail notify failed"), 1) << log.all();
    EXPECT_EQ(log.all().find(kMailPassword), std::string::npos);
    EXPECT_EQ(errors.find(kMailPassword), std::string::npos) << errors;
}

TEST_F(MailNoticeTest, storedPasswordThatCannotBeReadIsNeverSent)
{
    auto sink = startSink();
    ASSERT_TRUE(sink->running());
    useMailServer(sink->port());
    // Dropped after the tenant was stored: the record still holds the encrypted form, which now
    // cannot be decrypted. `mail` returns before it creates a mailer, hence no MAIL command at the
    // sink.
    clearPasswordKey();
    const LogLines log;
    EXPECT_EQ(MailNotice(*mDao).send(mTenant, owner("Ada", "")), MailNoticeResult::SendFailed);
    EXPECT_EQ(sink->mailCommands(), 0);
    EXPECT_EQ(log.errorsWith("Send mail notify failed. Extension number = 101."), 1) << log.all();
    // The encrypted form must stay out of the log too.
    EXPECT_EQ(log.all().find(mStoredPassword), std::string::npos);
}

// No sink is needed, as `readTenant` fails first and `deliver` is not called.
TEST_F(MailNoticeTest, unknownTenantLogsInvalidTenantData)
{
    const LogLines log;
    EXPECT_EQ(MailNotice(*mDao).send(mTenant + "-gone", owner("Ada", "")), MailNoticeResult::NoTenant);
    EXPECT_EQ(log.errorsWith("Send mail notify failed as for invalid tenant data. Extension number = 101."), 1)
        << log.all();
}

TEST_F(MailNoticeTest, tenantIsReadAfreshForEachNotice)
{
    auto first = startSink();
    ASSERT_TRUE(first->running());
    useMailServer(first->port());
    // One object serves both sends, so anything it kept from the first would show in the second.
    const MailNotice notice(*mDao);
    ASSERT_EQ(notice.send(mTenant, owner("Ada", "")), MailNoticeResult::Sent);
    // The tenant moves to another mail server and region: the next notice follows.
    auto second = startSink();
    ASSERT_TRUE(second->running());
    useMailServer(second->port(), "China");
    ASSERT_EQ(notice.send(mTenant, owner("Ada", "")), MailNoticeResult::Sent);
    // The first sink is still running and would have accepted another mail. A tenant remembered
    // from the first send would give 2 here and none at the second sink.
    EXPECT_EQ(first->mails().size(), 1U);
    const auto mails = second->mails();
    ASSERT_EQ(mails.size(), 1U);
    // The Chinese greeting shows that the region, and not just the server address, was read again.
    EXPECT_EQ(mails[0].text.rfind("亲爱的 Ada:", 0), 0U) << mails[0].text;
}

} // namespace
} // namespace Vantrel::voicemail
