/*
 * Puts a layer of free functions over the SMTP client that report 0 for success and -1 for
 * failure. The setters store their values in the client and return 0, and the send functions then
 * use what has been gathered. Client errors pass through one helper, which records the code for
 * smtpLastErrorText and prints its text.
 */
#include "common/smtp/SmtpMailer.hpp"

#include <cstdio>

namespace Vantrel {
namespace {

// Success leaves lastError as it was, so the stored code is that of the latest recorded failure,
// not of the latest call.
int outcome(SmtpMailer& m, SmtpError e)
{
    if (e == SmtpError::Ok) {
        return 0;
    }
    m.lastError = static_cast<int>(e);
    const std::string_view text = smtpErrorText(m.lastError);
    // A string_view carries its length and need not end in a null, hence the explicit precision.
    // The format adds the full stop: 405 prints "Error: Message is too big."
    std::fprintf(stderr, "Error: %.*s.\n", static_cast<int>(text.size()), text.data());
    return -1;
}

SmtpSecurityType securityOf(int type)
{
    switch (type) {
    case 0: return SmtpSecurityType::None;
    case 1: return SmtpSecurityType::StartTls;
    case 2: return SmtpSecurityType::Tls;
    default: return SmtpSecurityType::Keep;
    }
}

}  // namespace

std::unique_ptr<SmtpMailer> smtpCreate()
{
    return std::make_unique<SmtpMailer>();
}

void smtpDestroy(std::unique_ptr<SmtpMailer>& handle)
{
    handle.reset();
}

// Folds each value but 1 and 2 into 3, which smtpSetServer turns into plain text: a stored 2 stays
// 2 and selects TLS, while 0 or 7 becomes 3 and then None.
int smtpSecurityTypeFor(std::uint16_t stored)
{
    return stored == 1 || stored == 2 ? stored : 3;
}

int smtpSetServer(SmtpMailer& m, std::string_view host, std::uint16_t port, int securityType)
{
    m.client.setServer(host, port, true);
    // A stored 3 means plain text.
    m.client.setSecurityType(securityType == 3 ? SmtpSecurityType::None : securityOf(securityType));
    return 0;
}

int smtpSetAccount(SmtpMailer& m, std::string_view login, std::string_view password, std::string_view senderName,
                   std::string_view senderAddress)
{
    m.client.setLogin(login);
    m.client.setPassword(password);
    m.client.setSenderName(senderName);
    m.client.setSenderMail(senderAddress);
    // The sender address also serves as the reply address.
    m.client.setReplyTo(senderAddress);
    return 0;
}

int smtpSetSubject(SmtpMailer& m, std::string_view subject)
{
    m.client.setSubject(subject);
    return 0;
}

int smtpAddRecipient(SmtpMailer& m, std::string_view address)
{
    return outcome(m, m.client.addRecipient(address));
}

int smtpAddAttachment(SmtpMailer& m, std::string_view path)
{
    m.client.addAttachment(path);
    return 0;
}

int smtpAddMessageLine(SmtpMailer& m, std::string_view text)
{
    m.client.addMessageLine(text);
    return 0;
}

int smtpModifyMessageLine(SmtpMailer& m, int lineNumber, std::string_view text)
{
    // Line numbers start at 1 here but at 0 in the client: with three lines, 3 becomes index 2,
    // while 0 and 4 return -1 without touching lastError or printing. Testing for less than 1
    // first keeps a negative number out of the unsigned cast.
    if (lineNumber < 1 || static_cast<std::size_t>(lineNumber) > m.client.lineCount()) {
        return -1;
    }
    return outcome(m, m.client.modifyMessageLine(static_cast<std::size_t>(lineNumber - 1), text));
}

int smtpSendMessage(SmtpMailer& m, std::string_view text)
{
    // The text joins any lines added earlier, so it must be appended before sendMail runs.
    m.client.addMessageLine(text);
    return outcome(m, m.client.sendMail());
}

int smtpSend(SmtpMailer& m)
{
    return outcome(m, m.client.sendMail());
}

int smtpSetTrustStore(SmtpMailer& m, std::string_view caFile)
{
    m.client.setTrustStore(caFile);
    return 0;
}

std::string smtpLastErrorText(const SmtpMailer& m)
{
    return std::string(smtpErrorText(m.lastError));
}

}  // namespace Vantrel
