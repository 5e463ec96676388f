#include "common/smtp/CSmtp.hpp"

#include "common/crypto/Base64.hpp"
#include "common/crypto/MD5.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantrel {

enum class CSmtp::Step : int {
    Greeting = 0,
    Ehlo,
    AuthPlain,
    AuthLogin,
    AuthCramMd5,
    AuthDigestMd5,
    DigestResponse,
    LoginUser,
    Password,
    MailFrom,
    RcptTo,
    Data,
    DataBlock,
    DataEnd,
    Quit,
    StartTls
};

namespace {

// One protocol step: send and receive time-outs in seconds, the expected reply code
// (0: no reply is read) and the code of any other reply.
struct StepRule {
    int sendSeconds;
    int receiveSeconds;
    int expected;
    SmtpError error;
};

constexpr StepRule kSteps[] = {
    {0, 300, 220, SmtpError::ServerNotResponding},      // greeting
    {300, 300, 250, SmtpError::EhloRefused},            // EHLO
    {300, 300, 235, SmtpError::AuthPlainRefused},       // AUTH PLAIN
    {300, 300, 334, SmtpError::AuthLoginRefused},       // AUTH LOGIN
    {300, 300, 334, SmtpError::AuthCramMd5Refused},     // AUTH CRAM-MD5
    {300, 300, 334, SmtpError::AuthDigestMd5Refused},   // AUTH DIGEST-MD5
    {300, 300, 334, SmtpError::DigestRefused},          // DIGEST-MD5 response
    {300, 300, 334, SmtpError::UnexpectedLoginReply},   // user name (LOGIN)
    {300, 300, 235, SmtpError::BadLoginOrPassword},     // password or final step
    {300, 300, 250, SmtpError::MailFromRefused},        // MAIL FROM
    {300, 300, 250, SmtpError::RcptToRefused},          // RCPT TO
    {300, 120, 354, SmtpError::DataRefused},            // DATA
    {180, 0, 0, SmtpError::DataBlockFailed},            // message data block
    {180, 600, 250, SmtpError::MessageBodyRefused},     // end of data
    {300, 300, 221, SmtpError::QuitRefused},            // QUIT
    {300, 300, 220, SmtpError::StartTlsRefused},        // STARTTLS
};

const StepRule& ruleOf(int step)
{
    return kSteps[step];
}

constexpr int kConnectSeconds = 180;
constexpr std::size_t kMaxReply = 10239;
constexpr std::size_t kFlushAt = 5120;
constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

// Waits for the socket; Ok, WaitFailed or ServerNotResponding (time-out).
SmtpError pollSocket(int fd, short events, int timeoutMs, short* revents = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return SmtpError::WaitFailed;
        }
        if (n == 0) {
            return SmtpError::ServerNotResponding;
        }
        if (revents != nullptr) {
            *revents = p.revents;
        }
        return SmtpError::Ok;
    }
}

std::string formatRecipients(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(parts[i]);
    }
    return out;
}

// Value of a quoted directive of a DIGEST-MD5 challenge: it starts 7 characters after
// the word (name=") and ends before the next double quote.
std::optional<std::string> digestDirective(const std::string& challenge, std::string_view name)
{
    const std::size_t at = challenge.find(name);
    if (at == std::string::npos || at + name.size() + 2 > challenge.size()) {
        return std::nullopt;
    }
    const std::size_t begin = at + name.size() + 2;
    const std::size_t end = challenge.find('"', begin);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return challenge.substr(begin, end - begin);
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    return hexEncode(raw);
}

// OpenSSL writes to the socket without MSG_NOSIGNAL; a peer that resets the
// connection must give an error, not a SIGPIPE that ends the process. SIGPIPE is
// blocked in this thread around the write and a pending one is consumed.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        mWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &mPipe, &mOld);
    }
    ~SigpipeGuard()
    {
        if (!mWasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&mPipe, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &mOld, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t mPipe;
    sigset_t mOld;
    bool mWasPending = false;
};

bool isIpAddress(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

void CSmtp::TlsContextFree::operator()(ssl_ctx_st* ctx) const
{
    SSL_CTX_free(ctx);
}

void CSmtp::TlsFree::operator()(ssl_st* ssl) const
{
    SSL_free(ssl);
}

CSmtp::CSmtp()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) {
        mLocalHost = name;
    } else {
        mHostnameFailed = true;
    }
}

CSmtp::~CSmtp()
{
    disconnectServer();
    OPENSSL_cleanse(mPassword.data(), mPassword.size());
}

void CSmtp::setServer(std::string_view host, std::uint16_t port, bool authenticate)
{
    mHost = host;
    mPort = port;
    mAuthenticate = authenticate;
}

void CSmtp::setSecurityType(SmtpSecurityType type)
{
    mSecurity = type;
}

void CSmtp::setLogin(std::string_view login) { mLogin = login; }
void CSmtp::setSenderName(std::string_view name) { mSenderName = name; }
void CSmtp::setSenderMail(std::string_view address) { mSenderMail = address; }
void CSmtp::setReplyTo(std::string_view address) { mReplyTo = address; }
void CSmtp::setSubject(std::string_view subject) { mSubject = subject; }
void CSmtp::setCharSet(std::string_view charset) { mCharSet = charset; }
void CSmtp::setXMailer(std::string_view mailer) { mXMailer = mailer; }
void CSmtp::setPriority(int priority) { mPriority = priority; }
void CSmtp::setReadReceipt(bool on) { mReadReceipt = on; }
void CSmtp::setTrustStore(std::string_view caFile) { mTrustStore = caFile; }
void CSmtp::setTraceSink(std::function<void(std::string_view)> sink) { mTrace = std::move(sink); }

void CSmtp::setLocalHostName(std::string_view name)
{
    mLocalHost = name;
    mHostnameFailed = false;
}

void CSmtp::setPassword(std::string_view password)
{
    OPENSSL_cleanse(mPassword.data(), mPassword.size());
    mPassword = password;
}

SmtpError CSmtp::addTo(std::vector<Recipient>& list, std::string_view address, std::string_view name)
{
    if (address.empty() || !smtp::isSafeAddress(address)) {
        return SmtpError::UndefinedRecipientMail;
    }
    list.push_back({std::string(name), std::string(address)});
    return SmtpError::Ok;
}

SmtpError CSmtp::addRecipient(std::string_view address, std::string_view name)
{
    return addTo(mTo, address, name);
}

SmtpError CSmtp::addCcRecipient(std::string_view address, std::string_view name)
{
    return addTo(mCc, address, name);
}

SmtpError CSmtp::addBccRecipient(std::string_view address, std::string_view name)
{
    return addTo(mBcc, address, name);
}

void CSmtp::addAttachment(std::string_view path)
{
    mAttachments.emplace_back(path);
}

void CSmtp::addMessageLine(std::string_view text)
{
    mLines.emplace_back(text);
}

SmtpError CSmtp::modifyMessageLine(std::size_t index, std::string_view text)
{
    if (index >= mLines.size()) {
        return SmtpError::LineOutOfRange;
    }
    mLines[index] = text;
    return SmtpError::Ok;
}

SmtpError CSmtp::deleteMessageLine(std::size_t index)
{
    if (index >= mLines.size()) {
        return SmtpError::LineOutOfRange;
    }
    mLines.erase(mLines.begin() + static_cast<std::ptrdiff_t>(index));
    return SmtpError::Ok;
}

void CSmtp::clearMessage()
{
    mTo.clear();
    mCc.clear();
    mBcc.clear();
    mAttachments.clear();
    mLines.clear();
}

std::optional<std::string> CSmtp::messageLine(std::size_t index) const
{
    if (index >= mLines.size()) {
        return std::nullopt;
    }
    return mLines[index];
}

int CSmtp::replyCode() const
{
    const std::string& t = mReply.text();
    if (t.size() < 3) {
        return 0;
    }
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return 0;
        }
        code = code * 10 + (t[i] - '0');
    }
    return code;
}

void CSmtp::trace(std::string_view text) const
{
    if (mTrace) {
        mTrace(text);
    }
}

SmtpError CSmtp::connectServer(std::string_view host, std::uint16_t port, SmtpSecurityType type, bool authenticate,
                               std::optional<std::string_view> login, std::optional<std::string_view> password)
{
    mHost = host;
    mPort = port;
    const SmtpError result = connectSteps(type, authenticate, login, password);
    if (result != SmtpError::Ok) {
        // A server that demands authentication first gets no QUIT.
        if (mReply.text().rfind("530", 0) == 0) {
            mGreeted = false;
        }
        disconnectServer();
    }
    return result;
}

SmtpError CSmtp::connectSteps(SmtpSecurityType type, bool authenticate, std::optional<std::string_view> login,
                              std::optional<std::string_view> password)
{
    if (mHostnameFailed) {
        return SmtpError::HostnameFailed;
    }
    if (connected()) {
        disconnectServer();
    }
    mReply.clear();
    if (SmtpError e = openSocket(); e != SmtpError::Ok) {
        return e;
    }
    if (type != SmtpSecurityType::Keep) {
        mSecurity = type;
    }
    if (mSecurity == SmtpSecurityType::StartTls || mSecurity == SmtpSecurityType::Tls) {
        mTlsContext.reset(SSL_CTX_new(TLS_client_method()));
        if (!mTlsContext) {
            return SmtpError::TlsFailed;
        }
        SSL_CTX_set_mode(mTlsContext.get(), SSL_MODE_AUTO_RETRY);
        SSL_CTX_set_verify(mTlsContext.get(), SSL_VERIFY_PEER, nullptr);
        const int loaded = mTrustStore.empty()
                               ? SSL_CTX_set_default_verify_paths(mTlsContext.get())
                               : SSL_CTX_load_verify_locations(mTlsContext.get(), mTrustStore.c_str(), nullptr);
        if (loaded != 1) {
            return SmtpError::TlsFailed;
        }
        if (mSecurity == SmtpSecurityType::Tls) {
            if (SmtpError e = tlsHandshake(); e != SmtpError::Ok) {
                return e;
            }
        }
    }
    if (SmtpError e = readReply(Step::Greeting); e != SmtpError::Ok) {
        return e;
    }
    const std::string ehlo = "EHLO " + mLocalHost + "\r\n";
    if (SmtpError e = command(Step::Ehlo, ehlo); e != SmtpError::Ok) {
        return e;
    }
    mGreeted = true;
    mServerSize = smtp::declaredSize(mReply.text());
    if (mSecurity == SmtpSecurityType::StartTls) {
        if (!smtp::hasKeyword(mReply.text(), "STARTTLS")) {
            return SmtpError::StartTlsUnsupported;
        }
        if (SmtpError e = command(Step::StartTls, "STARTTLS\r\n"); e != SmtpError::Ok) {
            return e;
        }
        // RFC 3207 section 4.2: bytes that came in the clear behind the 220 are not the
        // server's; taken after the handshake they would answer the commands sent over TLS.
        mReply.dropRest();
        if (SmtpError e = tlsHandshake(); e != SmtpError::Ok) {
            return e;
        }
        // RFC 3207 section 4.2: forget what was learnt before the handshake.
        if (SmtpError e = command(Step::Ehlo, ehlo); e != SmtpError::Ok) {
            return e;
        }
        mServerSize = smtp::declaredSize(mReply.text());
    }
    mAuthenticate = authenticate;
    if (!authenticate || !smtp::hasKeyword(mReply.text(), "AUTH")) {
        return SmtpError::Ok;
    }
    if (login) {
        mLogin = *login;
    }
    if (mLogin.empty()) {
        return SmtpError::UndefinedLogin;
    }
    if (password) {
        setPassword(*password);
    }
    if (mPassword.empty()) {
        return SmtpError::UndefinedPassword;
    }
    return this->authenticate();
}

SmtpError CSmtp::openSocket()
{
    const std::uint16_t port = mPort != 0 ? mPort : smtp::defaultPort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, mHost.c_str(), &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (mHost.empty() || getaddrinfo(mHost.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
            return SmtpError::HostUnresolvable;
        }
        address.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
    }
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mSocket < 0) {
        return SmtpError::SocketInvalid;
    }
    const int flags = ::fcntl(mSocket, F_GETFL);
    if (flags < 0 || ::fcntl(mSocket, F_SETFL, flags | O_NONBLOCK) < 0) {
        return SmtpError::NonBlockingFailed;
    }
    if (::connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            return SmtpError::ConnectFailed;
        }
        short revents = 0;
        const SmtpError waited = pollSocket(mSocket, POLLOUT, limited(kConnectSeconds) * 1000, &revents);
        if (waited == SmtpError::ServerNotResponding) {
            return SmtpError::ConnectTimeout;
        }
        if (waited != SmtpError::Ok) {
            return waited;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            return soError == ECONNREFUSED ? SmtpError::ConnectFailed : SmtpError::WaitFailed;
        }
    }
    return SmtpError::Ok;
}

SmtpError CSmtp::tlsHandshake()
{
    mTls.reset(SSL_new(mTlsContext.get()));
    if (!mTls || SSL_set_fd(mTls.get(), mSocket) != 1) {
        return SmtpError::TlsFailed;
    }
    // The certificate must name the configured server (RFC 6125).
    if (isIpAddress(mHost)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(mTls.get()), mHost.c_str());
    } else {
        SSL_set_tlsext_host_name(mTls.get(), mHost.c_str());
        SSL_set1_host(mTls.get(), mHost.c_str());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limited(kConnectSeconds));
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(mTls.get());
        if (r == 1) {
            return SmtpError::Ok;
        }
        const int why = SSL_get_error(mTls.get(), r);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
            return SmtpError::TlsFailed;
        }
        const SmtpError waited =
            pollSocket(mSocket, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, remainingMs(deadline));
        if (waited != SmtpError::Ok) {
            return waited;
        }
    }
}

SmtpError CSmtp::authenticate()
{
    const std::string& ehlo = mReply.text();
    if (smtp::hasKeyword(ehlo, "LOGIN")) {
        if (SmtpError e = command(Step::AuthLogin, "AUTH LOGIN\r\n"); e != SmtpError::Ok) {
            return e;
        }
        if (SmtpError e = command(Step::LoginUser, base64Encode(mLogin) + "\r\n", true); e != SmtpError::Ok) {
            return e;
        }
        std::string line = base64Encode(mPassword) + "\r\n";
        const SmtpError e = command(Step::Password, line, true);
        OPENSSL_cleanse(line.data(), line.size());
        return e;
    }
    if (smtp::hasKeyword(ehlo, "PLAIN")) {
        // RFC 4616: authorization identity, authentication identity, password.
        std::string credentials = mLogin;
        credentials.push_back('\0');
        credentials.append(mLogin);
        credentials.push_back('\0');
        credentials.append(mPassword);
        std::string line = "AUTH PLAIN " + base64Encode(credentials) + "\r\n";
        const SmtpError e = command(Step::AuthPlain, line, true);
        OPENSSL_cleanse(credentials.data(), credentials.size());
        OPENSSL_cleanse(line.data(), line.size());
        return e;
    }
    if (smtp::hasKeyword(ehlo, "CRAM-MD5")) {
        if (SmtpError e = command(Step::AuthCramMd5, "AUTH CRAM-MD5\r\n"); e != SmtpError::Ok) {
            return e;
        }
        // RFC 2195: the challenge follows "334 ".
        const std::string& reply = mReply.text();
        const std::string challenge = base64DecodeLenient(reply.size() > 4 ? std::string_view(reply).substr(4) : "");
        const std::string answer = mLogin + " " + MD5::hmacHex(mPassword, challenge);
        return command(Step::Password, base64Encode(answer) + "\r\n", true);
    }
    if (smtp::hasKeyword(ehlo, "DIGEST-MD5")) {
        return authDigestMd5();
    }
    return SmtpError::NoSupportedAuth;
}

SmtpError CSmtp::authDigestMd5()
{
    if (SmtpError e = command(Step::AuthDigestMd5, "AUTH DIGEST-MD5\r\n"); e != SmtpError::Ok) {
        return e;
    }
    const std::string& reply = mReply.text();
    const std::string challenge = base64DecodeLenient(reply.size() > 4 ? std::string_view(reply).substr(4) : "");
    const std::optional<std::string> nonce = digestDirective(challenge, "nonce");
    if (!nonce) {
        return SmtpError::BadDigestResponse;
    }
    const std::optional<std::string> realm = digestDirective(challenge, "realm");

    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    char dotted[INET_ADDRSTRLEN] = {};
    if (::getpeername(mSocket, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted) == nullptr) {
        return SmtpError::DigestServerNameUnknown;
    }
    // RFC 2831 section 2.1.2: the client nonce must not be guessable.
    const std::string cnonce = randomHex(16);
    const std::string nc = "00000001";
    const std::string qop = "auth";
    const std::string digestUri = std::string("smtp/") + dotted;
    const std::string realmText = realm.value_or("");

    const std::string ha1 =
        MD5::hexDigest(MD5::rawDigest(mLogin + ":" + realmText + ":" + mPassword) + ":" + *nonce + ":" + cnonce);
    const std::string ha2 = MD5::hexDigest("AUTHENTICATE:" + digestUri);
    const std::string response = MD5::hexDigest(ha1 + ":" + *nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

    std::string answer = "charset=utf-8,username=\"" + mLogin + "\"";
    if (realm) {
        answer += ",realm=\"" + *realm + "\"";
    }
    answer += ",nonce=\"" + *nonce + "\",nc=" + nc + ",cnonce=\"" + cnonce + "\",digest-uri=\"" + digestUri +
              "\",response=" + response + ",qop=" + qop;
    if (SmtpError e = command(Step::DigestResponse, base64Encode(answer) + "\r\n", true); e != SmtpError::Ok) {
        return e;
    }
    return command(Step::Password, "\r\n", true);
}

void CSmtp::disconnectServer()
{
    if (mSocket >= 0 && mGreeted && !mInData) {
        // Errors of the closing exchange are dropped.
        (void)command(Step::Quit, "QUIT\r\n");
    }
    mGreeted = false;
    closeConnection();
}

void CSmtp::closeConnection()
{
    mInData = false;
    mTls.reset();
    mTlsContext.reset();
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
}

SmtpError CSmtp::command(Step step, std::string_view text, bool secret)
{
    if (SmtpError e = sendText(step, text, secret); e != SmtpError::Ok) {
        return e;
    }
    return readReply(step);
}

SmtpError CSmtp::outOfStep(SmtpError error)
{
    // A command half sent, or a reply not (or not wholly) read, leaves the server's next
    // line unknown: a late reply would be read as QUIT's, after another full wait. Such a
    // session ends without QUIT (RFC 5321 section 4.5.3.2 asks only that it be given up).
    mGreeted = false;
    return error;
}

SmtpError CSmtp::waitFor(bool forWrite, int seconds)
{
    return pollSocket(mSocket, forWrite ? POLLOUT : POLLIN, limited(seconds) * 1000);
}

void CSmtp::setWaitLimit(int seconds) { mWaitLimit = seconds; }

int CSmtp::limited(int seconds) const { return mWaitLimit > 0 && mWaitLimit < seconds ? mWaitLimit : seconds; }

int CSmtp::replyWait(Step step, int seconds) const
{
    const int wait = limited(seconds);
    if (step != Step::DataEnd || wait >= seconds) {
        return wait;
    }
    const std::uintmax_t perMiB = mMessageBytes >> 20;
    return static_cast<int>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(seconds), wait + perMiB));
}

SmtpError CSmtp::sendText(Step step, std::string_view text, bool secret)
{
    const StepRule& rule = ruleOf(static_cast<int>(step));
    if (mSocket < 0) {
        return SmtpError::SendFailed;
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (SmtpError e = waitFor(true, rule.sendSeconds); e != SmtpError::Ok) {
            return outOfStep(e);
        }
        const std::size_t piece = std::min<std::size_t>(text.size() - sent, INT_MAX);
        if (mTls) {
            ERR_clear_error();
            int n = 0;
            {
                SigpipeGuard guard;
                n = SSL_write(mTls.get(), text.data() + sent, static_cast<int>(piece));
            }
            if (n <= 0) {
                const int why = SSL_get_error(mTls.get(), n);
                if (why == SSL_ERROR_WANT_WRITE) {
                    continue;
                }
                if (why == SSL_ERROR_WANT_READ) {
                    if (SmtpError e = waitFor(false, rule.sendSeconds); e != SmtpError::Ok) {
                        return outOfStep(e);
                    }
                    continue;
                }
                return outOfStep(SmtpError::TlsFailed);
            }
            sent += static_cast<std::size_t>(n);
        } else {
            const ssize_t n = ::send(mSocket, text.data() + sent, piece, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                return outOfStep(SmtpError::SendFailed);
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    if (!secret && step != Step::DataBlock) {
        trace(text);
    }
    return SmtpError::Ok;
}

SmtpError CSmtp::readReply(Step step)
{
    const StepRule& rule = ruleOf(static_cast<int>(step));
    if (rule.expected == 0) {
        return SmtpError::Ok;
    }
    mReply.next();
    const int waitMs = replyWait(step, rule.receiveSeconds) * 1000;
    char buffer[kMaxReply];
    while (!mReply.complete()) {
        if (mReply.size() > kMaxReply) {
            return outOfStep(SmtpError::OutOfMemory);
        }
        const bool pending = mTls && SSL_pending(mTls.get()) > 0;
        if (!pending) {
            if (SmtpError e = pollSocket(mSocket, POLLIN, waitMs); e != SmtpError::Ok) {
                return outOfStep(e);
            }
        }
        if (mTls) {
            ERR_clear_error();
            const int n = SSL_read(mTls.get(), buffer, 1024);
            if (n <= 0) {
                const int why = SSL_get_error(mTls.get(), n);
                if (why == SSL_ERROR_WANT_READ) {
                    continue;
                }
                if (why == SSL_ERROR_WANT_WRITE) {
                    if (SmtpError e = pollSocket(mSocket, POLLOUT, waitMs); e != SmtpError::Ok) {
                        return outOfStep(e);
                    }
                    continue;
                }
                if (why == SSL_ERROR_ZERO_RETURN || (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                    return outOfStep(SmtpError::ServerClosed);
                }
                return outOfStep(SmtpError::TlsFailed);
            }
            mReply.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else {
            const ssize_t n = ::recv(mSocket, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (n < 0) {
                return outOfStep(SmtpError::RecvFailed);
            }
            if (n == 0) {
                return outOfStep(SmtpError::ServerClosed);
            }
            mReply.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    trace(mReply.text());
    // RFC 5321 section 4.2.2: 251 takes the recipient too (the server forwards the mail).
    const bool forwarded = step == Step::RcptTo && mReply.code() == 251;
    return mReply.code() == rule.expected || forwarded ? SmtpError::Ok : rule.error;
}

SmtpError CSmtp::sendMail()
{
    if (!connected()) {
        if (SmtpError e = connectServer(mHost, mPort, SmtpSecurityType::Keep, mAuthenticate); e != SmtpError::Ok) {
            return e;
        }
    }
    const SmtpError result = sendSteps();
    if (result != SmtpError::Ok) {
        disconnectServer();
    }
    return result;
}

SmtpError CSmtp::sendSteps()
{
    // The whole message is measured before MAIL FROM, so one the server cannot take
    // fails without a partial send, and its size can be declared (RFC 1870).
    std::vector<std::string> partHeads;
    std::uintmax_t total = 0;
    for (const std::string& path : mAttachments) {
        // Only a regular file has a size to declare: a folder opens as a stream here and
        // measures as exabytes, then fails to read once the message is under way.
        std::error_code notFile;
        if (!std::filesystem::is_regular_file(path, notFile)) {
            return SmtpError::AttachmentMissing;
        }
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file) {
            return SmtpError::AttachmentMissing;
        }
        partHeads.push_back(attachmentHead(path));
        total += partHeads.back().size() + base64LinesSize(static_cast<std::uintmax_t>(file.tellg()));
    }
    if (mSenderMail.empty() || !smtp::isSafeAddress(mSenderMail)) {
        return SmtpError::UndefinedSender;
    }
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        return SmtpError::ClockFailed;
    }
    const std::string header = headerBlock(now);
    const std::string body = bodyText();
    const std::string closing = mAttachments.empty() ? std::string() : std::string("\r\n--") + kBoundary + "--\r\n";
    // The empty line before the end-of-data mark is part of the message too.
    total += header.size() + body.size() + closing.size() + 2;
    mMessageBytes = total;
    std::string mailFrom = "MAIL FROM:<" + mSenderMail + ">";
    if (mServerSize) {
        if (*mServerSize != 0 && total > *mServerSize) {
            return SmtpError::MessageTooBig;
        }
        mailFrom += " SIZE=" + std::to_string(total);
    }
    if (SmtpError e = command(Step::MailFrom, mailFrom + "\r\n"); e != SmtpError::Ok) {
        return e;
    }
    if (mTo.empty()) {
        return SmtpError::UndefinedRecipient;
    }
    for (const auto* list : {&mTo, &mCc, &mBcc}) {
        for (const Recipient& r : *list) {
            if (SmtpError e = command(Step::RcptTo, "RCPT TO:<" + r.address + ">\r\n"); e != SmtpError::Ok) {
                return e;
            }
        }
    }
    if (SmtpError e = command(Step::Data, "DATA\r\n"); e != SmtpError::Ok) {
        return e;
    }
    // A failure from here on leaves a partial message the server must not deliver: the
    // connection is dropped without the end-of-data mark.
    mInData = true;
    if (SmtpError e = sendText(Step::DataBlock, header); e != SmtpError::Ok) {
        return e;
    }
    if (SmtpError e = sendText(Step::DataBlock, body); e != SmtpError::Ok) {
        return e;
    }
    for (std::size_t i = 0; i < mAttachments.size(); ++i) {
        if (SmtpError e = sendAttachment(mAttachments[i], partHeads[i]); e != SmtpError::Ok) {
            return e;
        }
    }
    if (!closing.empty()) {
        if (SmtpError e = sendText(Step::DataBlock, closing); e != SmtpError::Ok) {
            return e;
        }
    }
    if (SmtpError e = sendText(Step::DataEnd, "\r\n.\r\n"); e != SmtpError::Ok) {
        return e;
    }
    mInData = false;
    return readReply(Step::DataEnd);
}

std::string CSmtp::bodyText() const
{
    if (bodyHasEightBit()) {
        // Base64 lines never start with a dot, so the text goes in unstuffed.
        std::string text;
        for (const std::string& line : mLines) {
            text += smtp::crlfLines(line);
        }
        return base64Lines(text);
    }
    std::string body = mLines.empty() ? std::string(" \r\n") : std::string();
    for (const std::string& line : mLines) {
        body += smtp::bodyLines(line);
    }
    return body;
}

std::string CSmtp::headerBlock(std::time_t now) const
{
    auto person = [](const Recipient& r) {
        std::string name = smtp::headerText(r.name);
        // RFC 2047 section 5: an encoded word is set apart from the "<" that follows it.
        if (name.rfind("=?", 0) == 0) {
            name.push_back(' ');
        }
        return name + "<" + r.address + ">";
    };
    std::vector<std::string> to;
    std::vector<std::string> cc;
    for (const Recipient& r : mTo) {
        to.push_back(person(r));
    }
    for (const Recipient& r : mCc) {
        cc.push_back(person(r));
    }
    std::string h;
    h += "Date: " + smtp::mailDate(now) + "\r\n";
    h += "From: " + smtp::headerText(mSenderName) + " <" + mSenderMail + ">\r\n";
    if (!mXMailer.empty()) {
        h += "X-Mailer: " + smtp::headerValue(mXMailer) + "\r\n";
    }
    if (!mReplyTo.empty()) {
        h += "Reply-To: " + smtp::headerValue(mReplyTo) + "\r\n";
    }
    if (mReadReceipt) {
        h += "Disposition-Notification-To: " + smtp::headerValue(mReplyTo.empty() ? mSenderMail : mReplyTo) + "\r\n";
    }
    switch (mPriority) {
    case 2: h += "X-Priority: 2 (High)\r\n"; break;
    case 4: h += "X-Priority: 4 (Low)\r\n"; break;
    default: h += "X-Priority: 3 (Normal)\r\n"; break;
    }
    h += "To: " + formatRecipients(to) + "\r\n";
    if (!cc.empty()) {
        h += "Cc: " + formatRecipients(cc) + "\r\n";
    }
    if (!mBcc.empty()) {
        h += "Bcc: \r\n";
    }
    h += "Subject: " + smtp::headerText(mSubject) + (mSubject.empty() ? " \r\n" : "\r\n");
    h += "MIME-Version: 1.0\r\n";
    // A body with 8-bit text (UTF-8 names, say) cannot travel as "7bit" (RFC 2045 section 2.7);
    // base64 needs no 8BITMIME from the server.
    const char* encoding = bodyHasEightBit() ? "Content-Transfer-Encoding: base64\r\n\r\n"
                                             : "Content-Transfer-Encoding: 7bit\r\n\r\n";
    if (mAttachments.empty()) {
        h += "Content-type: text/plain; charset=\"" + smtp::headerValue(mCharSet) + "\"\r\n";
        h += encoding;
    } else {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
        h += std::string("--") + kBoundary + "\r\n";
        h += "Content-type: text/plain; charset=" + smtp::headerValue(mCharSet) + "\r\n";
        h += encoding;
    }
    return h;
}

bool CSmtp::bodyHasEightBit() const
{
    for (const std::string& line : mLines) {
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return true;
            }
        }
    }
    return false;
}

std::string CSmtp::base64Lines(std::string_view text)
{
    // 57 bytes give one 76-character line, the most RFC 2045 section 6.8 allows.
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 57) {
        out += base64Encode(text.substr(at, 57));
        out += "\r\n";
    }
    return out;
}

std::string CSmtp::attachmentHead(const std::string& path)
{
    const std::string name = smtp::encodedWord(smtp::attachmentName(path));
    std::string part = std::string("--") + kBoundary + "\r\n";
    part += "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n";
    part += "Content-Transfer-Encoding: base64\r\n";
    part += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    return part;
}

std::uintmax_t CSmtp::base64LinesSize(std::uintmax_t bytes)
{
    // A full chunk of 54 bytes is 72 characters and CR LF; the rest is padded to 4s.
    const std::uintmax_t rest = bytes % 54;
    return bytes / 54 * 74 + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 2);
}

SmtpError CSmtp::sendAttachment(const std::string& path, const std::string& head)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return SmtpError::AttachmentMissing;
    }
    if (SmtpError e = sendText(Step::DataBlock, head); e != SmtpError::Ok) {
        return e;
    }
    // 54 bytes give one 72-character Base64 line.
    std::string pending;
    char chunk[54];
    while (file) {
        file.read(chunk, sizeof chunk);
        const std::streamsize got = file.gcount();
        if (got <= 0) {
            break;
        }
        pending += base64Encode(std::string_view(chunk, static_cast<std::size_t>(got)));
        pending += "\r\n";
        if (pending.size() >= kFlushAt) {
            if (SmtpError e = sendText(Step::DataBlock, pending); e != SmtpError::Ok) {
                return e;
            }
            pending.clear();
        }
    }
    if (file.bad()) {
        return SmtpError::AttachmentMissing;
    }
    if (!pending.empty()) {
        return sendText(Step::DataBlock, pending);
    }
    return SmtpError::Ok;
}

}  // namespace Vantrel
