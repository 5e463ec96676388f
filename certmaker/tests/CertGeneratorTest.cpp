#include "certmaker/CertGenerator.hpp"
#include "certmaker/DomainName.hpp"
#include "certmaker/tests/OpensslTool.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

namespace Vantrel::certmaker {
namespace {

namespace fs = std::filesystem;
using test::openssl;

using Vantrel::test::filesIn;
using Vantrel::test::readFile;

/// "notBefore=2026-12-17 05:30:00Z" and the like, as calendar seconds.
std::time_t dateOf(const std::string& line)
{
    const auto equals = line.find('=');
    std::tm calendar{};
    if (equals == std::string::npos || strptime(line.c_str() + equals + 1, "%Y-%m-%d %H:%M:%S", &calendar) == nullptr) {
        return 0;
    }
    return timegm(&calendar);
}

std::string serialOf(const std::string& certificate)
{
    return openssl({"x509", "-in", certificate, "-noout", "-serial"}).output;
}

struct DomainCase {
    std::string domain;
    const char* check;        // the openssl x509 option that matches the name
    const char* altName;      // as "openssl x509 -text" prints it
};

std::ostream& operator<<(std::ostream& out, const DomainCase& c)
{
    return out << c.domain;
}

class GeneratedFiles : public ::testing::TestWithParam<DomainCase> {
protected:
    Vantrel::test::TempDir mFolder{"certmaker"};
};

TEST_P(GeneratedFiles, FormAVerifiableChainForTheDomain)
{
    const DomainCase& c = GetParam();
    CertGenerator generator{SubjectSettings{}};
    std::string reason;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(generator.generate(c.domain, mFolder.path(), reason), CertResult::Ok) << reason;
    const std::time_t after = std::time(nullptr);
    const DomainFiles files = domainFiles(mFolder.path(), c.domain);

    // Three files and nothing else: the root's key and the temporaries are nowhere.
    EXPECT_EQ(filesIn(mFolder.path()),
              (std::set<std::string>{"root_cert_" + c.domain + ".pem", "domain_cert_" + c.domain + ".pem",
                                     "domain_key_" + c.domain + ".pem"}));

    const auto verified = openssl({"verify", "-CAfile", files.rootCertificate, files.domainCertificate});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find(": OK"), std::string::npos) << verified.output;

    const auto matched = openssl({"x509", "-in", files.domainCertificate, "-noout", c.check, c.domain});
    EXPECT_NE(matched.output.find("does match"), std::string::npos) << matched.output;
    EXPECT_EQ(matched.output.find("does NOT match"), std::string::npos) << matched.output;

    // The key belongs to the domain certificate.
    const auto certificateKey = openssl({"x509", "-in", files.domainCertificate, "-noout", "-pubkey"});
    const auto privateKeyPublic = openssl({"pkey", "-in", files.domainKey, "-pubout"});
    EXPECT_EQ(certificateKey.output, privateKeyPublic.output);
    EXPECT_NE(readFile(files.domainKey).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    struct stat keyInfo{};
    ASSERT_EQ(::stat(files.domainKey.c_str(), &keyInfo), 0);
    EXPECT_EQ(keyInfo.st_mode & 0777, 0600u);

    const auto rootText = openssl({"x509", "-in", files.rootCertificate, "-noout", "-text"}).output;
    for (const char* expected : {"Version: 3 (0x2)", "sha256WithRSAEncryption", "Public-Key: (2048 bit)",
                                 "Exponent: 65537", "X509v3 Basic Constraints: critical", "CA:TRUE",
                                 "X509v3 Key Usage: critical", "Certificate Sign, CRL Sign",
                                 "X509v3 Subject Key Identifier", "emailAddress = admin@vantrel.invalid"}) {
        EXPECT_NE(rootText.find(expected), std::string::npos) << expected << "\n" << rootText;
    }
    const auto domainText = openssl({"x509", "-in", files.domainCertificate, "-noout", "-text"}).output;
    for (const char* expected :
         {"Version: 3 (0x2)", "sha256WithRSAEncryption", "Public-Key: (2048 bit)", "Exponent: 65537",
          "CA:FALSE", "Digital Signature, Key Encipherment",
          "TLS Web Server Authentication, TLS Web Client Authentication", "X509v3 Authority Key Identifier",
          "X509v3 Subject Key Identifier", c.altName}) {
        EXPECT_NE(domainText.find(expected), std::string::npos) << expected << "\n" << domainText;
    }
    const auto subject = openssl({"x509", "-in", files.domainCertificate, "-noout", "-subject", "-nameopt", "RFC2253"});
    EXPECT_NE(subject.output.find("CN=" + c.domain), std::string::npos) << subject.output;
    const auto issuer = openssl({"x509", "-in", files.domainCertificate, "-noout", "-issuer", "-nameopt", "RFC2253"});
    const auto rootSubject =
        openssl({"x509", "-in", files.rootCertificate, "-noout", "-subject", "-nameopt", "RFC2253"});
    EXPECT_EQ(issuer.output.substr(issuer.output.find('=')), rootSubject.output.substr(rootSubject.output.find('=')));

    // From five minutes before generation to ten years after it.
    for (const auto& path : {files.rootCertificate, files.domainCertificate}) {
        const auto dates = openssl({"x509", "-in", path, "-noout", "-startdate", "-enddate", "-dateopt", "iso_8601"});
        const auto newline = dates.output.find('\n');
        const std::time_t notBefore = dateOf(dates.output.substr(0, newline));
        const std::time_t notAfter = dateOf(dates.output.substr(newline + 1));
        EXPECT_GE(notBefore, before - 300 - 1) << dates.output;
        EXPECT_LE(notBefore, after - 300) << dates.output;
        EXPECT_GE(notAfter - notBefore, (3652LL * 86400) + 300 - 2) << dates.output;
        EXPECT_LE(notAfter - notBefore, (3653LL * 86400) + 300 + 2) << dates.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, GeneratedFiles,
                         ::testing::Values(DomainCase{"sip.example.com", "-checkhost", "DNS:sip.example.com"},
                                           DomainCase{"192.0.2.17", "-checkip", "IP Address:192.0.2.17"},
                                           DomainCase{"2001:db8::5", "-checkip", "IP Address:2001:DB8:0:0:0:0:0:5"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CertGenerator, SecondRunReplacesAllThreeWithNewSerials)
{
    Vantrel::test::TempDir folder("certmaker");
    CertGenerator generator{SubjectSettings{}};
    std::string reason;
    const DomainFiles files = domainFiles(folder.path(), "pbx.example.org");
    ASSERT_EQ(generator.generate("pbx.example.org", folder.path(), reason), CertResult::Ok) << reason;
    const std::string firstRoot = serialOf(files.rootCertificate);
    const std::string firstDomain = serialOf(files.domainCertificate);
    const std::string firstKey = readFile(files.domainKey);
    ASSERT_EQ(generator.generate("pbx.example.org", folder.path(), reason), CertResult::Ok) << reason;

    EXPECT_EQ(filesIn(folder.path()).size(), 3u);
    EXPECT_NE(serialOf(files.rootCertificate), firstRoot);
    EXPECT_NE(serialOf(files.domainCertificate), firstDomain);
    EXPECT_NE(firstRoot, firstDomain);
    EXPECT_NE(readFile(files.domainKey), firstKey);
    // 128 random bits with the sign bit clear: at most 32 hexadecimal digits.
    EXPECT_LE(serialOf(files.rootCertificate).size(), std::string("serial=\n").size() + 32);
}

TEST(CertGenerator, SubjectFollowsTheSettingsAndAnEmptyEmailIsLeftOut)
{
    Vantrel::test::TempDir folder("certmaker");
    SubjectSettings settings;
    settings.country = "DE";
    settings.organization = "Example Telefon GmbH";
    settings.email.clear();
    settings.validityYears = 2;
    CertGenerator generator{settings};
    std::string reason;
    ASSERT_EQ(generator.generate("voice.example.net", folder.path(), reason), CertResult::Ok) << reason;
    const auto files = domainFiles(folder.path(), "voice.example.net");
    const auto subject =
        openssl({"x509", "-in", files.domainCertificate, "-noout", "-subject", "-nameopt", "RFC2253"}).output;
    EXPECT_NE(subject.find("CN=voice.example.net,OU=RD,O=Example Telefon GmbH,L=Default City,ST=Default Province,C=DE"),
              std::string::npos)
        << subject;
    EXPECT_EQ(subject.find("emailAddress"), std::string::npos) << subject;
    // Two years: alive in 700 days, expired in 740.
    EXPECT_EQ(openssl({"x509", "-in", files.domainCertificate, "-noout", "-checkend", std::to_string(700 * 86400)}).status, 0);
    EXPECT_NE(openssl({"x509", "-in", files.domainCertificate, "-noout", "-checkend", std::to_string(740 * 86400)}).status, 0);
}

struct RefusedCase {
    std::string name;
    std::string domain;
    std::string folder;  // relative to the test's folder; "-" for the folder itself
    CertResult expected;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.name;
}

class RefusedInput : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInput, WritesNothing)
{
    const RefusedCase& c = GetParam();
    Vantrel::test::TempDir folder("certmaker");
    std::ofstream(folder.file("plain-file")) << "x";
    // Where the key should go there is a folder: the certificates must not land either.
    fs::create_directory(folder.file("domain_key_taken.example.pem"));
    const std::string target = c.folder == "-" ? folder.path() : folder.file(c.folder);
    CertGenerator generator{SubjectSettings{}};
    std::string reason;
    EXPECT_EQ(generator.generate(c.domain, target, reason), c.expected);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{"plain-file", "domain_key_taken.example.pem"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedInput,
    ::testing::Values(RefusedCase{"ParentPath", "../x", "-", CertResult::BadDomain},
                      RefusedCase{"Slash", "a/b", "-", CertResult::BadDomain},
                      RefusedCase{"Space", "x y", "-", CertResult::BadDomain},
                      RefusedCase{"Empty", "", "-", CertResult::BadDomain},
                      RefusedCase{"TooLong", std::string(30, 'a') + "." + std::string(34, 'b'), "-",
                                  CertResult::BadDomain},
                      RefusedCase{"MissingFolder", "sip.example.com", "absent", CertResult::NoFolder},
                      RefusedCase{"FileAsFolder", "sip.example.com", "plain-file", CertResult::NotAFolder},
                      RefusedCase{"UnderAFile", "sip.example.com", "plain-file/sub", CertResult::NoFolder},
                      RefusedCase{"KeyPathIsAFolder", "taken.example", "-", CertResult::WriteFailed}),
    [](const auto& info) { return info.param.name; });

struct SubjectCase {
    std::string name;
    std::string SubjectSettings::*field;
    std::string value;
};

std::ostream& operator<<(std::ostream& out, const SubjectCase& c)
{
    return out << c.name;
}

class RefusedSubject : public ::testing::TestWithParam<SubjectCase> {};

// A control character would reach the certificate and every peer's log or dialog that shows it.
TEST_P(RefusedSubject, MakesNoCertificate)
{
    const SubjectCase& c = GetParam();
    Vantrel::test::TempDir folder("certmaker");
    SubjectSettings settings;
    settings.*c.field = c.value;
    CertGenerator generator{settings};
    std::string reason;
    EXPECT_EQ(generator.generate("sip.example.com", folder.path(), reason), CertResult::CertificateFailed);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSubject,
    ::testing::Values(SubjectCase{"Escape", &SubjectSettings::organization, "Example\x1b[2J Ltd"},
                      SubjectCase{"LineFeed", &SubjectSettings::state, "North\nSouth"},
                      SubjectCase{"Nul", &SubjectSettings::locality, std::string("Berlin\0Mitte", 12)},
                      SubjectCase{"Delete", &SubjectSettings::organizationalUnit, "R\x7f" "D"},
                      SubjectCase{"C1Control", &SubjectSettings::organization, "Example\xc2\x9b" "0m"},
                      SubjectCase{"TabInEmail", &SubjectSettings::email, "admin\t@example.com"}),
    [](const auto& info) { return info.param.name; });

TEST(CertGenerator, SubjectTextsOutsideAsciiAreKept)
{
    Vantrel::test::TempDir folder("certmaker");
    SubjectSettings settings;
    settings.locality = "Z\xc3\xbcrich";
    settings.organization = std::string(64, 'o');
    CertGenerator generator{settings};
    std::string reason;
    ASSERT_EQ(generator.generate("sip.example.ch", folder.path(), reason), CertResult::Ok) << reason;
    const auto subject = openssl({"x509", "-in", domainFiles(folder.path(), "sip.example.ch").domainCertificate,
                                  "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb,utf8"})
                             .output;
    EXPECT_NE(subject.find("L=Z\xc3\xbcrich"), std::string::npos) << subject;
    EXPECT_NE(subject.find("O=" + std::string(64, 'o')), std::string::npos) << subject;
}

struct DomainText {
    std::string text;
    DomainKind kind;
};

std::ostream& operator<<(std::ostream& out, const DomainText& c)
{
    return out << '"' << c.text << '"';
}

class DomainClassification : public ::testing::TestWithParam<DomainText> {};

TEST_P(DomainClassification, NamesTheKind)
{
    EXPECT_EQ(classifyDomain(GetParam().text), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DomainClassification,
    ::testing::Values(DomainText{"sip.example.com", DomainKind::HostName}, DomainText{"pbx", DomainKind::HostName},
                      DomainText{"a-1.b2.c", DomainKind::HostName},
                      DomainText{std::string(31, 'a') + "." + std::string(32, 'b'), DomainKind::HostName},
                      DomainText{std::string(32, 'a') + "." + std::string(32, 'b'), DomainKind::Invalid},
                      DomainText{std::string(64, 'a'), DomainKind::Invalid},
                      DomainText{"10.0.0.1", DomainKind::Ipv4}, DomainText{"::1", DomainKind::Ipv6},
                      DomainText{"fe80::1%eth0", DomainKind::Invalid}, DomainText{"-a.b", DomainKind::Invalid},
                      DomainText{"a-.b", DomainKind::Invalid}, DomainText{"a..b", DomainKind::Invalid},
                      DomainText{".", DomainKind::Invalid}, DomainText{"a.", DomainKind::Invalid},
                      DomainText{"x_y", DomainKind::Invalid}, DomainText{"\xc3\xa9.com", DomainKind::Invalid},
                      DomainText{"10.0.0.256", DomainKind::Invalid}, DomainText{"010.0.0.1", DomainKind::Invalid},
                      DomainText{"10.0.0", DomainKind::Invalid}, DomainText{"5060", DomainKind::Invalid},
                      DomainText{"pbx.9a", DomainKind::HostName}, DomainText{"3com.example", DomainKind::HostName}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

} // namespace
} // namespace Vantrel::certmaker
