#pragma once

#include "common/smtp/CSmtp.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Vantrel {

/// One mail being composed and sent: one client and the last error code (0 at
/// creation). Thread: one thread at a time.
struct SmtpMailer {
    CSmtp client;
    int lastError = 0;
};

/// Facade over CSmtp for the programs' notices. Every function but smtpCreate,
/// smtpDestroy and smtpLastErrorText returns 0 on success and -1 on failure, after
/// writing "Error: <text>.\n" to standard error and keeping the code as the last
/// error. Typical use: smtpCreate; smtpSetServer; smtpSetAccount (with the password
/// already passed through decryptPassword); smtpSetSubject; smtpAddRecipient;
/// smtpAddAttachment; smtpSendMessage; smtpDestroy.
[[nodiscard]] std::unique_ptr<SmtpMailer> smtpCreate();
/// Destroys the mailer (QUIT first when greeted); the handle becomes empty.
void smtpDestroy(std::unique_ptr<SmtpMailer>& handle);

/// The facade's security type for a tenant's stored `smtp_security_type`: 1 and 2
/// pass through, anything else becomes 3 (plain).
[[nodiscard]] int smtpSecurityTypeFor(std::uint16_t stored);

[[nodiscard]] int smtpSetServer(SmtpMailer& m, std::string_view host, std::uint16_t port, int securityType);
[[nodiscard]] int smtpSetAccount(SmtpMailer& m, std::string_view login, std::string_view password,
                                 std::string_view senderName, std::string_view senderAddress);
[[nodiscard]] int smtpSetSubject(SmtpMailer& m, std::string_view subject);
[[nodiscard]] int smtpAddRecipient(SmtpMailer& m, std::string_view address);
[[nodiscard]] int smtpAddAttachment(SmtpMailer& m, std::string_view path);
[[nodiscard]] int smtpAddMessageLine(SmtpMailer& m, std::string_view text);
/// lineNumber counts from 1; a number outside 1..line count gives -1 and leaves the
/// last error as it was.
[[nodiscard]] int smtpModifyMessageLine(SmtpMailer& m, int lineNumber, std::string_view text);
/// Adds the text as one message line, then sends.
[[nodiscard]] int smtpSendMessage(SmtpMailer& m, std::string_view text);
[[nodiscard]] int smtpSend(SmtpMailer& m);
/// CA file (PEM) to trust instead of the system's roots.
[[nodiscard]] int smtpSetTrustStore(SmtpMailer& m, std::string_view caFile);
/// The text of the last error code ("" for none).
[[nodiscard]] std::string smtpLastErrorText(const SmtpMailer& m);

}  // namespace Vantrel
