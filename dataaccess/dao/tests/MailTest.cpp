#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <functional>

namespace Vantrel::test {
namespace {

constexpr std::uint64_t kBase = 1700000000;

/// What the voicemail server asks of the data-access object: its messages and the mailbox
/// owner's voicemail settings.
class DaoVoicemail : public DaoTest {
protected:
    MailRecord mail(const std::string& tag, std::uint64_t postTime)
    {
        return {"101", "102", mTenant + "-" + tag, "sip.example.test", 1, postTime};
    }
    std::string mailColumn(const std::string& column, const std::string& uniqueId)
    {
        return sql("SELECT " + column + "::text FROM voicemail WHERE unique_id = " + sDirect->quote(uniqueId));
    }
};

TEST_F(DaoVoicemail, messageStoredListedHeardExpiredAndDeleted)
{
    const MailRecord old = mail("old", kBase);
    const MailRecord recent = mail("recent", kBase + 7 * 86400);
    ASSERT_EQ(mDao->createMail(mTenant, recent), DaoResult::Ok);
    ASSERT_EQ(mDao->createMail(mTenant, old), DaoResult::Ok);

    std::vector<MailRecord> box;
    ASSERT_EQ(mDao->listMail(mTenant, "101", box), DaoResult::Ok);
    EXPECT_EQ(box, (std::vector<MailRecord>{old, recent}));

    ASSERT_EQ(mDao->updateMailState(old.uniqueId), DaoResult::Ok);
    EXPECT_EQ(mailColumn("status", old.uniqueId), "2");
    EXPECT_EQ(mailColumn("status", recent.uniqueId), "1");

    std::vector<MailRecord> expired;
    ASSERT_EQ(mDao->listExpiredMail(mTenant, kBase + 86400, expired), DaoResult::Ok);
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].uniqueId, old.uniqueId);
    EXPECT_EQ(expired[0].status, 2);

    ASSERT_EQ(mDao->deleteMail(old.uniqueId), DaoResult::Ok);
    ASSERT_EQ(mDao->listMail(mTenant, "101", box), DaoResult::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{recent});
}

TEST_F(DaoVoicemail, everyMailCallAnswersReadFailedWhileTheDatabaseIsClosed)
{
    const MailRecord kept = mail("kept", kBase);
    ASSERT_EQ(mDao->createMail(mTenant, kept), DaoResult::Ok);
    const std::vector<MailRecord> given{{"x", "y", "z", "d", 9, 42}};
    const std::vector<std::pair<const char*, std::function<DaoResult(std::vector<MailRecord>&)>>> calls{
        {"createMail", [&](auto&) { return mDao->createMail(mTenant, mail("new", kBase)); }},
        {"listMail", [&](auto& out) { return mDao->listMail(mTenant, "101", out); }},
        {"listExpiredMail", [&](auto& out) { return mDao->listExpiredMail(mTenant, kBase + 10, out); }},
        {"updateMailState", [&](auto&) { return mDao->updateMailState(kept.uniqueId); }},
        {"deleteMail", [&](auto&) { return mDao->deleteMail(kept.uniqueId); }},
    };
    {
        const DatabaseClosed closed(*this);
        for (const auto& [name, call] : calls) {
            auto out = given;
            EXPECT_EQ(call(out), DaoResult::ReadFailed) << name;
            EXPECT_EQ(out, given) << name;
        }
    }
    std::vector<MailRecord> box;
    ASSERT_EQ(mDao->listMail(mTenant, "101", box), DaoResult::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{kept});
    EXPECT_EQ(mailColumn("status", kept.uniqueId), "1");
}

TEST_F(DaoVoicemail, pinChangedWithOnlyTheVoicemailGroupIsStoredAndReadBack)
{
    ExtensionRecord created;
    created.number = "450";
    created.profile.firstName = "Grace";
    ASSERT_EQ(mDao->createExtension(mTenant, created), DaoResult::Ok);
    ExtensionRecord e;
    // The read leaves the extension in the cache, as a voicemail call does.
    ASSERT_EQ(mDao->getExtension(mTenant, "450", e), DaoResult::Ok);
    ASSERT_TRUE(cached(tenantKey("ext@", "450")));

    e.voicemailChanged = true;
    e.voicemail.pin = "2468";
    e.voicemail.pinRequired = true;
    e.voicemail.enabled = true;
    e.voicemail.promptLanguage = "zh";
    e.voicemail.playCallerId = false;
    e.voicemail.dateTimeType = 3;
    // Not selected: must stay as stored.
    e.profile.firstName = "Changed";
    ASSERT_EQ(mDao->updateExtension(mTenant, "450", e), DaoResult::Ok);

    const std::string where = " FROM ext_option WHERE tenant_id = " + sDirect->quote(mTenant) + " AND ext_id = '450'";
    EXPECT_EQ(sql("SELECT vm_pin" + where), "2468");
    EXPECT_EQ(sql("SELECT concat_ws(',', enable_vm, vm_prompt_lang, vm_enable_pin, vm_enable_play_callerid, "
                  "vm_play_datetime_type)" + where),
              "t,zh,t,f,3");
    ExtensionRecord back;
    ASSERT_EQ(mDao->getExtension(mTenant, "450", back), DaoResult::Ok);
    EXPECT_EQ(back.voicemail.pin, "2468");
    EXPECT_TRUE(back.voicemail.pinRequired);
    EXPECT_TRUE(back.voicemail.enabled);
    EXPECT_EQ(back.voicemail.promptLanguage, "zh");
    EXPECT_FALSE(back.voicemail.playCallerId);
    EXPECT_EQ(back.voicemail.dateTimeType, 3);
    EXPECT_EQ(back.profile.firstName, "Grace");
}

} // namespace
} // namespace Vantrel::test
