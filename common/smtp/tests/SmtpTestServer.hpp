#pragma once

#include "common/util/testing/TempDir.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::test {

/// Test certificates (rpc/testing/TestCertificate): a CA, a server certificate for
/// localhost and 127.0.0.1 signed by it, a certificate for another name signed by it,
/// and an unrelated CA.
struct TestCertificates {
    std::string caFile;
    std::string serverCert;
    std::string serverKey;
    std::string otherNameCert;
    std::string otherNameKey;
    std::string strangerCaFile;
};

/// Makes the certificates in dir; false, with the reason in `error`, when openssl fails.
bool makeTestCertificates(const std::string& dir, TestCertificates& out, std::string& error);

/// One message as the server stored it.
struct ReceivedMail {
    std::string content;  // header block and body, dot-stuffing removed
    std::string meta;     // JSON: mail_from, rcpt_tos, tls, authenticated, mechanism
    std::string text;     // the text parts, transfer encoding undone by Python's email parser
};

/// The SMTP server of tests/data/smtp_server.py (python3-aiosmtpd) as a child process
/// on a free loopback port. Thread: the test's thread.
class SmtpTestServer {
public:
    SmtpTestServer(const std::string& outDir, const std::vector<std::string>& args);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    [[nodiscard]] bool running() const { return mPort != 0; }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] std::vector<ReceivedMail> mails() const;
    [[nodiscard]] int mailCommands() const;
    /// Connections a "--silent" server accepted (and never answered).
    [[nodiscard]] int silentConnections() const;
    /// Scripted mode: waits until the server has seen the client close, then returns
    /// every byte it received after its greeting (or after the EHLO line).
    [[nodiscard]] std::string rawSession(std::chrono::seconds deadline = std::chrono::seconds(20));

private:
    std::string readLine(std::chrono::seconds deadline);

    std::string mOutDir;
    int mPid = -1;
    int mStdout = -1;
    std::string mPending;
    std::uint16_t mPort = 0;
};

}  // namespace Vantrel::test
