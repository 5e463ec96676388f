#pragma once

#include "common/smtp/SmtpError.hpp"
#include "common/smtp/SmtpText.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace Vantrel {

/// Security of the connection to the mail server.
enum class SmtpSecurityType : int {
    None = 0,      // plain text
    StartTls = 1,  // STARTTLS after the first EHLO (RFC 3207)
    Tls = 2,       // TLS from the first byte ("SSL")
    Keep = 3       // to connectServer: keep the stored type; stored: plain text
};

/// A synchronous SMTP client (RFC 5321): connects in the clear, with STARTTLS or with
/// TLS from the start, authenticates with the first of LOGIN, PLAIN, CRAM-MD5 and
/// DIGEST-MD5 that the server offers, and sends one MIME message with optional file
/// attachments. Every operation that can fail returns an SmtpError; after a failure
/// the connection is closed and the next sendMail connects again.
/// The server's certificate is checked against the system's trusted roots (or the
/// store given with setTrustStore) and must name the configured host.
/// The password is held in memory only; it and every authentication line are never
/// passed to the trace sink.
/// Thread: one thread at a time; clients share nothing.
class CSmtp {
public:
    CSmtp();
    ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    void setServer(std::string_view host, std::uint16_t port = 0, bool authenticate = true);
    void setSecurityType(SmtpSecurityType type);
    void setLogin(std::string_view login);
    void setPassword(std::string_view password);
    void setSenderName(std::string_view name);
    void setSenderMail(std::string_view address);
    void setReplyTo(std::string_view address);
    void setSubject(std::string_view subject);
    void setCharSet(std::string_view charset);
    /// Caps every wait (connect, each send and reply) at `seconds`; 0 keeps the
    /// protocol's own limits. For senders that must not be held for minutes. The reply to
    /// the end of a message gets one more second per MiB of message (within the
    /// protocol's ten minutes): a server checks a large message before it answers.
    void setWaitLimit(int seconds);
    void setLocalHostName(std::string_view name);
    void setXMailer(std::string_view mailer);
    void setPriority(int priority);
    void setReadReceipt(bool on);
    /// CA file (PEM) to trust instead of the system's roots; empty restores them.
    void setTrustStore(std::string_view caFile);
    /// Receives every reply and every command except the authentication exchange.
    void setTraceSink(std::function<void(std::string_view)> sink);

    SmtpError addRecipient(std::string_view address, std::string_view name = {});
    SmtpError addCcRecipient(std::string_view address, std::string_view name = {});
    SmtpError addBccRecipient(std::string_view address, std::string_view name = {});
    void addAttachment(std::string_view path);
    void addMessageLine(std::string_view text);
    SmtpError modifyMessageLine(std::size_t index, std::string_view text);
    SmtpError deleteMessageLine(std::size_t index);
    void clearMessage();

    [[nodiscard]] std::size_t lineCount() const { return mLines.size(); }
    [[nodiscard]] std::optional<std::string> messageLine(std::size_t index) const;
    [[nodiscard]] std::size_t recipientCount() const { return mTo.size(); }
    [[nodiscard]] std::size_t ccRecipientCount() const { return mCc.size(); }
    [[nodiscard]] std::size_t bccRecipientCount() const { return mBcc.size(); }
    [[nodiscard]] const std::string& senderMail() const { return mSenderMail; }
    [[nodiscard]] const std::string& senderName() const { return mSenderName; }
    [[nodiscard]] const std::string& replyTo() const { return mReplyTo; }
    [[nodiscard]] const std::string& subject() const { return mSubject; }
    [[nodiscard]] const std::string& xMailer() const { return mXMailer; }
    [[nodiscard]] int priority() const { return mPriority; }
    [[nodiscard]] const std::string& localHostName() const { return mLocalHost; }
    [[nodiscard]] bool connected() const { return mSocket >= 0; }

    /// Opens the connection, greets, upgrades to TLS and authenticates as configured.
    /// A login or password given here replaces the stored one.
    SmtpError connectServer(std::string_view host, std::uint16_t port, SmtpSecurityType type, bool authenticate,
                            std::optional<std::string_view> login = std::nullopt,
                            std::optional<std::string_view> password = std::nullopt);
    /// QUIT when greeted, then close. Never fails.
    void disconnectServer();
    /// Sends the composed message, connecting first when not connected.
    SmtpError sendMail();

    /// Code of the last complete reply; 0 when there is none.
    [[nodiscard]] int replyCode() const;
    [[nodiscard]] static std::string_view errorText(int code) { return smtpErrorText(code); }

private:
    struct Recipient {
        std::string name;
        std::string address;
    };
    enum class Step : int;

    SmtpError addTo(std::vector<Recipient>& list, std::string_view address, std::string_view name);

    SmtpError connectSteps(SmtpSecurityType type, bool authenticate, std::optional<std::string_view> login,
                           std::optional<std::string_view> password);
    SmtpError openSocket();
    SmtpError tlsHandshake();
    SmtpError authenticate();
    SmtpError authDigestMd5();
    SmtpError sendSteps();
    SmtpError sendAttachment(const std::string& path, const std::string& head);
    static std::string attachmentHead(const std::string& path);
    static std::uintmax_t base64LinesSize(std::uintmax_t bytes);
    std::string headerBlock(std::time_t now) const;
    std::string bodyText() const;
    [[nodiscard]] bool bodyHasEightBit() const;
    static std::string base64Lines(std::string_view text);

    SmtpError command(Step step, std::string_view text, bool secret = false);
    SmtpError sendText(Step step, std::string_view text, bool secret = false);
    SmtpError readReply(Step step);
    SmtpError outOfStep(SmtpError error);
    SmtpError waitFor(bool forWrite, int seconds);
    [[nodiscard]] int limited(int seconds) const;
    [[nodiscard]] int replyWait(Step step, int seconds) const;
    void closeConnection();
    void trace(std::string_view text) const;

    std::string mLocalHost;
    std::string mSenderMail;
    std::string mSenderName;
    std::string mSubject;
    std::string mCharSet = "US-ASCII";
    std::string mXMailer;
    std::string mReplyTo;
    bool mReadReceipt = false;
    std::string mLogin;
    std::string mPassword;
    std::string mHost;
    std::uint16_t mPort = 0;
    bool mAuthenticate = true;
    int mPriority = 3;
    int mSocket = -1;
    int mWaitLimit = 0;
    std::uintmax_t mMessageBytes = 0;
    bool mGreeted = false;
    // From the 354 to DATA until the end-of-data mark is out, the server takes every byte
    // as message text: a QUIT then would be text too, and a failure closes at once.
    bool mInData = false;
    bool mHostnameFailed = false;
    std::optional<std::uint64_t> mServerSize;   // the SIZE of the last EHLO reply (RFC 1870)
    std::vector<Recipient> mTo;
    std::vector<Recipient> mCc;
    std::vector<Recipient> mBcc;
    std::vector<std::string> mAttachments;
    std::vector<std::string> mLines;
    SmtpSecurityType mSecurity = SmtpSecurityType::None;
    std::string mTrustStore;
    std::function<void(std::string_view)> mTrace;
    smtp::ReplyCollector mReply;
    struct TlsContextFree {
        void operator()(ssl_ctx_st* ctx) const;
    };
    struct TlsFree {
        void operator()(ssl_st* ssl) const;
    };
    std::unique_ptr<ssl_ctx_st, TlsContextFree> mTlsContext;
    std::unique_ptr<ssl_st, TlsFree> mTls;
};

}  // namespace Vantrel
