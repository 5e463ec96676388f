/*
 * Maps the stored mail security number to its enumerator and fills a new voicemail record's
 * password from the shared record defaults.
 */
#include "common/records/TenantInfo.hpp"

#include "common/records/RecordDefaults.hpp"

namespace Vantrel {

SmtpSecurity MailServerSettings::security() const
{
    switch (smtp_security_type) {
    case 1: return SmtpSecurity::Tls;
    case 2: return SmtpSecurity::Ssl;
    default: return SmtpSecurity::Plain;
    }
}

TenantVoicemailSettings::TenantVoicemailSettings() : vm_password(recordDefaults().voicemail_account_password) {}

}  // namespace Vantrel
