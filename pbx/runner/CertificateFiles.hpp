#pragma once

#include <string>
#include <string_view>

namespace VantPBX {

/// Results of writing the certificate files of one transport.
enum class [[nodiscard]] CertificateResult : int {
    Written = 0,
    NotNeeded = 1,    // UDP, TCP and WS carry no certificate: nothing written
    BadDomain = 2,    // `tls_domain` is no host name: nothing written
    WriteFailed = -1  // a file could not be written; the old files stay as they were
};

/// The three file names of a TLS domain.
struct CertificateNames {
    std::string certificate;  // "domain_cert_<d>.pem" in the certificate folder
    std::string key;          // "domain_key_<d>.pem" in the certificate folder
    std::string root;         // "root_cert_<d>.pem" in the root-certificate folder
};

/// Whether a text is a host name (RFC 1123 labels of letters, digits and hyphens, dots
/// between them, at most 253 characters) and so safe inside a file name.
[[nodiscard]] bool isHostName(std::string_view domain);

/// The certificate folder of a program folder ("/x/bin/" gives "/x/data/certificates/");
/// empty for an empty program folder.
[[nodiscard]] std::string certificateDirectory(const std::string& programFolder);
/// The certificate folder followed by "rootca/".
[[nodiscard]] std::string rootCaDirectory(const std::string& programFolder);

/// The names of a domain's files; false for "UDP", "TCP" and "WS" (any case), whose
/// transports carry none, and for a domain that is no host name.
[[nodiscard]] bool certificateFileNames(std::string_view protocol, std::string_view domain, CertificateNames& out);

/// Writes the root certificate, the certificate and the key of a transport (CR LF pairs
/// become LF). Each goes to a temporary name first; only when all three are written are
/// they renamed over the old files, so a failure leaves the old files whole.
CertificateResult writeCertificate(const std::string& programFolder, std::string_view protocol,
                                   std::string_view domain, const std::string& certificate,
                                   const std::string& privateKey, const std::string& rootCertificate,
                                   CertificateNames& names);

/// Deletes the three files of a domain (missing ones are fine); nothing for a domain
/// that is no host name.
void removeCertificateFiles(const std::string& programFolder, std::string_view domain);

} // namespace VantPBX
