/*
 * Turns a tenant's mail settings and a new extension into one SMTP message. send gathers
 * everything the text and the connection need first: server address, transport, decrypted password
 * and port. Only then does it create a mailer, so the early returns have nothing to release.
 * selectMailTransport and body are free of I/O and can be tested alone, while wanted is the cheap
 * check a caller makes before send. No state is kept between calls, and failures end in the log,
 * not in a return value.
 */
#include "restgateway/rest/WelcomeMail.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/records/PbxSettings.hpp"
#include "common/records/TenantRegion.hpp"
#include "common/smtp/SmtpMailer.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/records/ExtensionAddressee.hpp"
#include "restgateway/GatewayUtil.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel::WelcomeMail {
namespace {

constexpr std::uint32_t kTransportPage = 100;
// The two tabs indent each profile line under the first one, which the greeting text already
// starts with tabs.
constexpr const char* kLineBreak = "\r\n\t\t";
constexpr int kWaitLimitSeconds = 10;

} // namespace

bool selectMailTransport(const std::vector<TransportKey>& transports, std::string& protocol, std::uint32_t& port)
{
    // The preference list is the outer loop, so rank beats list order: given TLS 5061 before TCP
    // 5060, the result is TCP 5060.
    for (const char* wanted : {"UDP", "TCP", "TLS", "WS", "WSS"}) {
        for (const auto& t : transports) {
            if (boost::iequals(t.protocol, wanted)) {
                // Taken from the list, not from the record, so a stored "udp" is announced as
                // "UDP".
                protocol = wanted;
                port = t.port;
                return true;
            }
        }
    }
    protocol.clear();
    port = 0;
    return false;
}

std::string body(const TenantInfo& tenant, const ExtensionRecord& extension, const std::string& server,
                 const std::string& protocol, std::uint32_t port)
{
    const bool chinese = isChinaRegion(tenant.region);
    std::string text = chinese ? "亲爱的 " : "Dear ";
    text += addresseeName(extension);
    text += "，";
    text += chinese ? "\r\n\t\t您的账户已经创建成功，登录信息如下:\r\n"
                    : "\r\n\t\tCongratulations! You have been successfully registered as a user of Vantrel PBX. "
                      "Please check your profile below:\r\n";
    text += chinese ? "SIP服务器地址: " : "SIP Server IP: ";
    text += server;
    text += kLineBreak;
    text += chinese ? "端口: " : "Port: ";
    text += std::to_string(port);
    text += kLineBreak;
    text += chinese ? "协议: " : "Protocol: ";
    text += protocol;
    text += kLineBreak;
    text += "SIP Domain: ";
    text += tenant.domain;
    text += kLineBreak;
    text += chinese ? "用户名: " : "Username: ";
    text += extension.number;
    return text;
}

bool wanted(const TenantInfo& tenant, const ExtensionRecord& extension)
{
    // The password is tested in its stored form, so true here does not promise that send can
    // decrypt it.
    const auto& mail = tenant.mail_server;
    return !mail.smtp_server.empty() && !mail.smtp_username.empty() && !mail.smtp_password.empty() &&
           !extension.profile.email.empty();
}

void send(DAO& dao, const TenantInfo& tenant, const ExtensionRecord& extension)
{
    if (extension.profile.email.empty())
        return;
    PbxSettings settings;
    std::string server;
    if (dao.getSystemSettings(settings) == DaoResult::Ok)
        server = settings.system.pbx_ipv4.empty() ? settings.system.pbx_ipv6 : settings.system.pbx_ipv4;

    std::vector<TransportKey> transports;
    bool read = true;
    std::uint32_t pages = 1;
    // pages starts at 1 so the first page is requested; the bound is then read anew each round, as
    // listTransports is handed the variable. One failed page ends the loop and drops the mail,
    // even if an earlier page held a UDP transport.
    for (std::uint32_t page = 1; page <= pages && read; ++page) {
        int sort = 0;
        std::vector<TransportKey> some;
        read = dao.listTransports(page, kTransportPage, sort, pages, some) == DaoResult::Ok;
        transports.insert(transports.end(), some.begin(), some.end());
    }
    std::string protocol;
    std::uint32_t port = 0;
    if (!read || !selectMailTransport(transports, protocol, port)) {
        VT_LOG_INFO << "welcome mail of extension " << extension.number << " of " << tenant.name
                    << " not sent: no transport to announce";
        return;
    }
    const auto& mail = tenant.mail_server;
    std::string password;
    if (decryptPassword(mail.smtp_password, password) != PasswordCipherResult::Ok) {
        VT_LOG_WARN << "welcome mail of extension " << extension.number << " of " << tenant.name
                    << " not sent: the SMTP password cannot be read";
        return;
    }
    const auto mailPort = smtpPortOf(mail.smtp_port);
    if (!mailPort) {
        VT_LOG_WARN << "welcome mail of extension " << extension.number << " of " << tenant.name
                    << " not sent: the SMTP port " << mail.smtp_port << " is no TCP port";
        return;
    }
    auto mailer = smtpCreate();
    mailer->client.setCharSet("UTF-8");
    // A stalled server holds the single mail worker, and the gateway's shutdown
    // waits for it: no wait beyond this.
    mailer->client.setWaitLimit(kWaitLimitSeconds);
    // The chain stops at the first step that does not return 0, so nothing is sent after a refused
    // setting.
    const bool ok =
        smtpSetServer(*mailer, mail.smtp_server, *mailPort,
                      smtpSecurityTypeFor(mail.smtp_security_type)) == 0 &&
        smtpSetAccount(*mailer, mail.smtp_username, password, "Vantrel PBX", mail.smtp_reply_addr) == 0 &&
        smtpSetSubject(*mailer, "Extension information") == 0 &&
        smtpAddRecipient(*mailer, extension.profile.email) == 0 &&
        smtpSendMessage(*mailer, body(tenant, extension, server, protocol, port)) == 0;
    if (ok)
        VT_LOG_INFO << "welcome mail of extension " << extension.number << " of " << tenant.name << " sent";
    else
        VT_LOG_WARN << "welcome mail of extension " << extension.number << " of " << tenant.name
                    << " failed: " << smtpLastErrorText(*mailer);
    // Must stay after the error text is read, which still needs the mailer.
    smtpDestroy(mailer);
}

} // namespace Vantrel::WelcomeMail
