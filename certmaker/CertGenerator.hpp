#pragma once

#include "certmaker/SubjectSettings.hpp"

#include <string>

namespace Vantrel::certmaker {

/// Results of one generation; the window turns each into its message.
enum class [[nodiscard]] CertResult : int {
    Ok = 0,
    BadDomain = -1,          // not a host name or an IP address, or too long
    NoFolder = -2,           // the folder does not exist
    NotAFolder = -3,         // the path names something other than a folder
    FolderNotWritable = -4,
    KeyFailed = -5,          // a key could not be made
    CertificateFailed = -6,  // the subject settings are refused, or a certificate could not be built or signed
    WriteFailed = -7,        // a file could not be written or put in place
};

[[nodiscard]] const char* toString(CertResult result);

/// Where the three files of a domain go.
struct DomainFiles {
    std::string rootCertificate;    // folder + "/root_cert_" + domain + ".pem"
    std::string domainCertificate;  // folder + "/domain_cert_" + domain + ".pem"
    std::string domainKey;          // folder + "/domain_key_" + domain + ".pem"
};

[[nodiscard]] DomainFiles domainFiles(const std::string& folder, const std::string& domain);

/// Makes the TLS files of one SIP domain: a root CA certificate and a server/client
/// certificate for the domain signed by the root's key, each with a new RSA 2048 key
/// (exponent 65537), SHA-256 signatures, X.509 v3 extensions (RFC 5280 section 4.2),
/// random 128-bit positive serial numbers and a validity from five minutes ago to the
/// configured number of years ahead. The root's key exists only in memory and is
/// discarded. Writes the three files to temporary names in the folder and renames them
/// into place only when all three are complete; the key file gets mode 0600.
/// Thread: stateless after construction; any thread, several generations at once.
/// Returns the CertResult codes; reason carries the cause for the message.
class CertGenerator {
public:
    explicit CertGenerator(SubjectSettings settings);

    CertResult generate(const std::string& domain, const std::string& folder, std::string& reason) const;

    /// The checks generate makes before any key: the domain's form and the folder (exists,
    /// is a folder, writable). Quick; the window calls it before it starts a generation.
    static CertResult checkInput(const std::string& domain, const std::string& folder, std::string& reason);

    [[nodiscard]] const SubjectSettings& settings() const { return mSettings; }

private:
    SubjectSettings mSettings;
};

} // namespace Vantrel::certmaker
