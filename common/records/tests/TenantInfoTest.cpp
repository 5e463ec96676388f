#include "common/records/RecordDefaults.hpp"
#include "common/records/TenantCache.hpp"
#include "common/records/TenantInfo.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using Vantrel::TenantInfo;

TEST(TenantInfo, freshRecordHasTheDocumentedDefaults)
{
    const TenantInfo t;
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.region, "United States");
    EXPECT_EQ(t.timezone, "UTC");
    EXPECT_EQ(t.currency, "USD");
    EXPECT_EQ(t.time_unit, 60);
    EXPECT_TRUE(t.extension_password_changeable);
    EXPECT_TRUE(t.voicemail.vm_enabled);
    EXPECT_EQ(t.voicemail.vm_password, "Zk3mQ8vTn2Lw5Rb9Xc1Hy7Pd4Gs6Jf0Ua3Ve8No2Kiq=");
    EXPECT_EQ(t.voicemail.vm_min_valid_duration, 1);
    EXPECT_EQ(t.voicemail.vm_max_retain_duration, 7);
    EXPECT_EQ(t.voicemail.vm_quota, 0);
    EXPECT_EQ(t.record_max_retain_duration, 7);
    EXPECT_EQ(t.callreport_max_retain_duration, 30);
    EXPECT_EQ(t.record_quota, 0);
    EXPECT_EQ(t.callreport_quota, 0);
    EXPECT_TRUE(t.cdr.cdr_enabled);
    EXPECT_TRUE(t.cdr.cdr_url.empty());
    EXPECT_FALSE(t.moh.moh_enable_music_on_hold);
    EXPECT_EQ(t.max_extensions + t.max_concurrent_calls + t.max_ringgroups + t.max_ivrs + t.max_call_queues +
                  t.max_conf_rooms,
              0u);
    EXPECT_FALSE(t.update_profile || t.update_office_hours || t.update_quota || t.update_mail_server ||
                 t.update_capability || t.update_voicemail || t.update_moh || t.update_cdr);
    EXPECT_EQ(t.mail_server.smtp_port, 0);
    EXPECT_EQ(t.mail_server.security(), Vantrel::SmtpSecurity::Plain);
}

TEST(TenantInfo, copyTakesTheSectionFlags)
{
    TenantInfo t;
    t.update_voicemail = true;
    t.name = "acme";
    const TenantInfo copy = t;
    EXPECT_TRUE(copy.update_voicemail);
    EXPECT_EQ(copy, t);
}

// The built-in voicemail account password is a deployment default, not a constant.
TEST(TenantInfo, voicemailPasswordDefaultComesFromTheDeployment)
{
    const Vantrel::RecordDefaults saved = Vantrel::recordDefaults();
    Vantrel::RecordDefaults mine = saved;
    mine.voicemail_account_password = "c2l0ZS1zcGVjaWZpYw==";
    Vantrel::setRecordDefaults(mine);
    EXPECT_EQ(TenantInfo().voicemail.vm_password, "c2l0ZS1zcGVjaWZpYw==");
    Vantrel::setRecordDefaults(saved);
    EXPECT_EQ(TenantInfo().voicemail.vm_password, saved.voicemail_account_password);
    EXPECT_EQ(Vantrel::RecordDefaults().extension_voicemail_pin, "907281");
}

struct SecurityCase {
    std::uint16_t stored;
    Vantrel::SmtpSecurity expected;
};

std::ostream& operator<<(std::ostream& os, const SecurityCase& c)
{
    return os << "smtp_security_type " << c.stored;
}

class MailSecurity : public testing::TestWithParam<SecurityCase> {};

TEST_P(MailSecurity, unknownValuesReadAsPlain)
{
    Vantrel::MailServerSettings m;
    m.smtp_security_type = GetParam().stored;
    EXPECT_EQ(m.security(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, MailSecurity, testing::Values(
    SecurityCase{0, Vantrel::SmtpSecurity::Plain}, SecurityCase{1, Vantrel::SmtpSecurity::Tls},
    SecurityCase{2, Vantrel::SmtpSecurity::Ssl}, SecurityCase{3, Vantrel::SmtpSecurity::Plain},
    SecurityCase{65535, Vantrel::SmtpSecurity::Plain}));

TEST(TransportInfo, freshRecordIsEmpty)
{
    const Vantrel::TransportInfo t;
    EXPECT_EQ(t.port, 0);
    EXPECT_FALSE(t.status);
    EXPECT_EQ(t, Vantrel::TransportInfo{});
    EXPECT_TRUE(t.protocol.empty() && t.tls_domain.empty() && t.private_key.empty() &&
                t.private_key_pass.empty() && t.certificate.empty() && t.root_certificate.empty() &&
                t.verification.empty());
}

using Fields = std::map<std::string, std::string, std::less<>>;

Fields numberedFields(const char* boolText)
{
    Fields in;
    for (std::size_t i = 0; i < Vantrel::kTenantCacheFieldCount; ++i) {
        in[std::to_string(i)] = std::to_string(1000 + i);
    }
    for (const char* b : {"3", "39", "51", "52", "57"}) {
        in[b] = boolText;
    }
    return in;
}

// Each member has its own field: writing back what was read gives the same hash.
TEST(TenantCache, everyMemberHasItsOwnField)
{
    for (const char* boolText : {"1", "0"}) {
        const Fields in = numberedFields(boolText);
        TenantInfo t;
        ASSERT_EQ(Vantrel::tenantFromCacheFields(in, t), Vantrel::TenantCacheResult::Ok);
        const auto out = Vantrel::tenantCacheFields(t);
        ASSERT_EQ(out.size(), 58u);
        for (const auto& [name, value] : out) {
            EXPECT_EQ(value, in.at(name)) << "field " << name;
        }
    }
}

TEST(TenantCache, fieldsFollowTheColumnOrder)
{
    TenantInfo t;
    ASSERT_EQ(Vantrel::tenantFromCacheFields(numberedFields("1"), t), Vantrel::TenantCacheResult::Ok);
    EXPECT_EQ(t.name, "1000");
    EXPECT_EQ(t.time_unit, 1012);
    EXPECT_EQ(t.office_hours.mon_start, "1013");
    EXPECT_EQ(t.office_hours.sun_end, "1026");
    EXPECT_EQ(t.mail_server.smtp_server, "1027");
    EXPECT_EQ(t.mail_server.smtp_security_type, 1032);
    EXPECT_EQ(t.max_extensions, 1033u);
    EXPECT_EQ(t.max_conf_rooms, 1038u);
    EXPECT_EQ(t.voicemail.vm_ext_id, "1040");
    EXPECT_EQ(t.voicemail.vm_quota, 1044);
    EXPECT_EQ(t.record_quota, 1045);
    EXPECT_EQ(t.callreport_max_retain_duration, 1048);
    EXPECT_EQ(t.moh.moh_ext_id, "1049");
    EXPECT_EQ(t.cdr.cdr_password, "1056");
    EXPECT_TRUE(t.enabled && t.voicemail.vm_enabled && t.moh.moh_enable_music_on_hold && t.cdr.cdr_enabled &&
                t.extension_password_changeable);
}

TEST(TenantCache, wholeTenantRoundTrips)
{
    TenantInfo t;
    t.name = "acme";
    t.password = "5f4dcc3b5aa765d61d8327deb882cf99";
    t.domain = "acme.example.com";
    t.enabled = false;
    t.company_name = "Acme, Inc.";
    t.timezone = "China Standard Time";
    t.time_unit = -1;
    t.mail_server.smtp_password = "stored form";
    t.mail_server.smtp_port = 465;
    t.mail_server.smtp_security_type = 2;
    t.office_hours.wed_end = "18:00";
    t.max_ivrs = 4000000000u;
    t.voicemail.vm_quota = 5000000000LL;
    t.moh.moh_enable_music_on_hold = true;
    t.cdr.cdr_enabled = false;
    t.cdr.cdr_auth_method = "digest";
    t.callreport_quota = -7;
    t.extension_password_changeable = false;

    Fields fields;
    for (auto& [name, value] : Vantrel::tenantCacheFields(t)) {
        fields.emplace(name, value);
    }
    TenantInfo back;
    ASSERT_EQ(Vantrel::tenantFromCacheFields(fields, back), Vantrel::TenantCacheResult::Ok);
    EXPECT_EQ(back, t);
}

TEST(TenantCache, refusesMissingAndUnreadableFields)
{
    Fields fields = numberedFields("1");
    fields["12"] = "sixty";
    TenantInfo t;
    std::string failed;
    EXPECT_EQ(Vantrel::tenantFromCacheFields(fields, t, &failed), Vantrel::TenantCacheResult::BadValue);
    EXPECT_EQ(failed, "12");
    EXPECT_EQ(t.time_unit, 60);

    fields = numberedFields("1");
    fields.erase("30");
    EXPECT_EQ(Vantrel::tenantFromCacheFields(fields, t, &failed), Vantrel::TenantCacheResult::MissingField);
    EXPECT_EQ(failed, "30");
}

}  // namespace
