#pragma once
#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sip/tools/vt_sip_ua/SipUa.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace sip::test {

/// What every SIPp run against the test application starts from: SIPp and stunnel4 are
/// there (test dependencies: missing is a failure), a fresh test certificate, a users
/// file of "user secret" lines, and settings with UDP and TLS on free ports and those
/// files. The caller adds its own listeners and options, then starts the application.
inline ::testing::AssertionResult prepareSipUa(TestCertificate& cert, const std::vector<std::string>& users,
                                               SipUaSettings& settings)
{
    if (::access(kSipp.c_str(), X_OK) != 0)
        return ::testing::AssertionFailure() << "sip-tester is a test dependency";
    if (::access(kStunnel4.c_str(), X_OK) != 0)
        return ::testing::AssertionFailure() << "stunnel4 is a test dependency";
    cert = TestCertificate::make();
    if (cert.folder.empty())
        return ::testing::AssertionFailure() << "openssl could not make a test certificate";
    std::ofstream file(cert.folder + "/users");
    for (const auto& user : users)
        file << user << " secret\n";
    settings.udpPort = 0;
    settings.tlsPort = 0;
    settings.certificateFile = cert.certificate;
    settings.privateKeyFile = cert.key;
    settings.usersFile = cert.folder + "/users";
    return ::testing::AssertionSuccess();
}

} // namespace sip::test
