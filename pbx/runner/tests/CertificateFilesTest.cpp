#include "pbx/runner/CertificateFiles.hpp"

#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace VantPBX {
namespace {

using Vantrel::test::readFile;

struct DomainCase {
    std::string domain;
    bool hostName;
};
std::ostream& operator<<(std::ostream& os, const DomainCase& c) { return os << "'" << c.domain << "'"; }

class CertificateDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(CertificateDomain, onlyHostNamesGetFileNames)
{
    const auto& c = GetParam();
    EXPECT_EQ(isHostName(c.domain), c.hostName);
    CertificateNames names;
    EXPECT_EQ(certificateFileNames("TLS", c.domain, names), c.hostName);
    if (c.hostName) {
        EXPECT_EQ(names.certificate, "domain_cert_" + c.domain + ".pem");
        EXPECT_EQ(names.key, "domain_key_" + c.domain + ".pem");
        EXPECT_EQ(names.root, "root_cert_" + c.domain + ".pem");
    } else {
        EXPECT_TRUE(names.certificate.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Domains, CertificateDomain,
    ::testing::Values(DomainCase{"pbx.example.com", true}, DomainCase{"PBX-1.Example.COM", true},
                      DomainCase{"localhost", true}, DomainCase{"", false}, DomainCase{"../etc/passwd", false},
                      DomainCase{"a/b", false}, DomainCase{"a..b", false}, DomainCase{".a", false},
                      DomainCase{"a.", false}, DomainCase{"-a.b", false}, DomainCase{"a-.b", false},
                      DomainCase{"a b", false}, DomainCase{"a\\b", false}, DomainCase{std::string(64, 'a'), false},
                      DomainCase{std::string(63, 'a') + ".b", true}, DomainCase{"x.y%00", false}));

TEST(CertificateNames, plainTransportsCarryNoneAndEveryOtherProtocolDoes)
{
    CertificateNames names;
    for (const char* plain : {"UDP", "udp", "Tcp", "WS", "ws"})
        EXPECT_FALSE(certificateFileNames(plain, "pbx.example.com", names)) << plain;
    for (const char* secure : {"TLS", "tls", "WSS", "dtls", "sctp"})
        EXPECT_TRUE(certificateFileNames(secure, "pbx.example.com", names)) << secure;
}

TEST(CertificateFolders, parentOfTheProgramFolder)
{
    EXPECT_EQ(certificateDirectory("/opt/vantrel/bin/"), "/opt/vantrel/data/certificates/");
    EXPECT_EQ(rootCaDirectory("/opt/vantrel/bin/"), "/opt/vantrel/data/certificates/rootca/");
    EXPECT_EQ(certificateDirectory("C:\\vantrel\\bin\\"), "C:/vantrel/data/certificates/");
    EXPECT_EQ(certificateDirectory(""), "");
}

class CertificateWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mDir.path().empty());
        mBin = mDir.path() + "/bin/";
        std::filesystem::create_directories(mBin);
    }
    std::string certificateFile(const std::string& name) const { return certificateDirectory(mBin) + name; }

    Vantrel::test::TempDir mDir{"pbx-cert"};
    std::string mBin;
};

TEST_F(CertificateWrite, writesLineFeedsAndAPrivateKey)
{
    CertificateNames names;
    ASSERT_EQ(writeCertificate(mBin, "tls", "pbx.example.com", "CERT\r\nLINE\r\n", "KEY\r\n", "ROOT\r\nX\n", names),
              CertificateResult::Written);
    EXPECT_EQ(readFile(certificateFile(names.certificate)), "CERT\nLINE\n");
    EXPECT_EQ(readFile(certificateFile(names.key)), "KEY\n");
    EXPECT_EQ(readFile(rootCaDirectory(mBin) + names.root), "ROOT\nX\n");
    struct stat st {};
    ASSERT_EQ(::stat(certificateFile(names.key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the key is readable by its owner only";
    // Nothing temporary is left beside them.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(certificateDirectory(mBin)))
        ++files;
    EXPECT_EQ(files, 3) << "two files and the rootca folder";
}

TEST_F(CertificateWrite, refusesBadDomainsAndPlainProtocolsWithoutWriting)
{
    CertificateNames names;
    EXPECT_EQ(writeCertificate(mBin, "TLS", "../../escape", "C", "K", "R", names), CertificateResult::BadDomain);
    EXPECT_EQ(writeCertificate(mBin, "UDP", "pbx.example.com", "C", "K", "R", names), CertificateResult::NotNeeded);
    EXPECT_FALSE(std::filesystem::exists(mDir.path() + "/escape"));
    EXPECT_FALSE(std::filesystem::exists(certificateDirectory(mBin)));
}

TEST_F(CertificateWrite, aFailedWriteLeavesTheOldFilesWhole)
{
    CertificateNames names;
    ASSERT_EQ(writeCertificate(mBin, "TLS", "pbx.example.com", "OLD-C", "OLD-K", "OLD-R", names),
              CertificateResult::Written);
    // The key's temporary name cannot be made: a folder stands in its way.
    const std::string blocker = certificateFile(names.key) + ".tmp" + std::to_string(::getpid());
    std::filesystem::create_directories(blocker + "/x");
    CertificateNames again;
    EXPECT_EQ(writeCertificate(mBin, "TLS", "pbx.example.com", "NEW-C", "NEW-K", "NEW-R", again),
              CertificateResult::WriteFailed);
    EXPECT_EQ(readFile(certificateFile(names.certificate)), "OLD-C");
    EXPECT_EQ(readFile(certificateFile(names.key)), "OLD-K");
    EXPECT_EQ(readFile(rootCaDirectory(mBin) + names.root), "OLD-R");
}

TEST_F(CertificateWrite, removingADomainTouchesOnlyItsOwnFiles)
{
    CertificateNames mine;
    CertificateNames other;
    ASSERT_EQ(writeCertificate(mBin, "TLS", "a.example.com", "C", "K", "R", mine), CertificateResult::Written);
    ASSERT_EQ(writeCertificate(mBin, "WSS", "b.example.com", "C", "K", "R", other), CertificateResult::Written);
    removeCertificateFiles(mBin, "a.example.com");
    removeCertificateFiles(mBin, "../b.example.com");
    EXPECT_FALSE(std::filesystem::exists(certificateFile(mine.certificate)));
    EXPECT_FALSE(std::filesystem::exists(certificateFile(mine.key)));
    EXPECT_FALSE(std::filesystem::exists(rootCaDirectory(mBin) + mine.root));
    EXPECT_TRUE(std::filesystem::exists(certificateFile(other.certificate)));
    EXPECT_TRUE(std::filesystem::exists(certificateFile(other.key)));
    EXPECT_TRUE(std::filesystem::exists(rootCaDirectory(mBin) + other.root));
}

} // namespace
} // namespace VantPBX
