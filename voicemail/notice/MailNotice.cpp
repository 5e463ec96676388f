/*
 * Sends the notice in two steps that `send` joins: the tenant is read through the DAO, then the
 * mail goes out over the SMTP server named in that record. Only the read touches the DAO; the
 * later steps are static and work from the two records passed in. `MailNoticeResult` carries
 * control between the steps, so `Sent` from the first one means "go on", not that a mail has left.
 */
#include "voicemail/notice/MailNotice.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/records/TenantRegion.hpp"
#include "common/smtp/SmtpMailer.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/records/ExtensionAddressee.hpp"

namespace Vantrel::voicemail {

std::string_view toString(MailNoticeResult result)
{
    switch (result) {
    case MailNoticeResult::Sent: return "Sent";
    case MailNoticeResult::NoTenant: return "NoTenant";
    case MailNoticeResult::NoAddress: return "NoAddress";
    case MailNoticeResult::SendFailed: return "SendFailed";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "Unknown";
}

std::string MailNotice::body(const TenantInfo& tenant, const ExtensionRecord& owner)
{
    // First and last name give "Ada Byron", a first name alone "Ada", and with both empty the
    // number stands in, as in "Dear 101:".
    const std::string name = addresseeName(owner);
    if (isChinaRegion(tenant.region))
        return "亲爱的 " + name + ":\r\n\t\t您收到了新的语音邮件.\r\n";
    return "Dear " + name + ":\r\n\t\tNew voicemail received.\r\n";
}

MailNoticeResult MailNotice::send(const std::string& tenantId, const ExtensionRecord& owner) const
{
    TenantInfo tenant;
    if (const auto read = readTenant(tenantId, owner, tenant); read != MailNoticeResult::Sent)
        return read;
    return deliver(tenant, owner);
}

MailNoticeResult MailNotice::readTenant(const std::string& tenantId, const ExtensionRecord& owner,
                                        TenantInfo& tenant) const
{
    if (mDao.getTenant(tenantId, tenant) != DaoResult::Ok) {
        VT_LOG_ERROR << "Send mail notify failed as for invalid tenant data. Extension number = " << owner.number
                     << ".";
        return MailNoticeResult::NoTenant;
    }
    return MailNoticeResult::Sent;
}

MailNoticeResult MailNotice::deliver(const TenantInfo& tenant, const ExtensionRecord& owner)
{
    // Checked before the password is decrypted or a mailer made, so a missing address costs no
    // connection.
    if (owner.profile.email.empty())
        return MailNoticeResult::NoAddress;
    const MailNoticeResult result = mail(tenant, owner);
    if (result != MailNoticeResult::Sent) {
        // The one log line for both ways `mail` can fail, an unreadable password or a failed
        // exchange; `mail` itself logs nothing.
        VT_LOG_ERROR << "Send mail notify failed. Extension number = " << owner.number << ".";
    }
    return result;
}

MailNoticeResult MailNotice::mail(const TenantInfo& tenant, const ExtensionRecord& owner)
{
    const auto& server = tenant.mail_server;
    std::string password;
    // Without the key the stored form is never handed to the server as the password.
    if (decryptPassword(server.smtp_password, password) != PasswordCipherResult::Ok)
        return MailNoticeResult::SendFailed;
    auto mailer = smtpCreate();
    // The Chinese text is UTF-8, and the header says so.
    mailer->client.setCharSet("UTF-8");
    mailer->client.setWaitLimit(kWaitLimitSeconds);
    // A step that fails leaves the send to fail; each prints its own error.
    (void)smtpSetServer(*mailer, server.smtp_server, static_cast<std::uint16_t>(server.smtp_port),
                        smtpSecurityTypeFor(server.smtp_security_type));
    (void)smtpSetAccount(*mailer, server.smtp_username, password, kSenderName, server.smtp_reply_addr);
    (void)smtpSetSubject(*mailer, kSubject);
    (void)smtpAddRecipient(*mailer, owner.profile.email);
    const int sent = smtpSendMessage(*mailer, body(tenant, owner));
    // The status is already held in `sent`, so the mailer is released before the result is chosen,
    // on success and failure alike.
    smtpDestroy(mailer);
    return sent == 0 ? MailNoticeResult::Sent : MailNoticeResult::SendFailed;
}

} // namespace Vantrel::voicemail
