#pragma once

#include <string>

namespace Vantrel {

/// Result of checking the PEM texts of a TLS transport; the values are part of
/// the REST answers (1040001 for bad input).
enum class [[nodiscard]] CertificateCheck : int { Ok = 0, NotPem = 1, KeyMismatch = 2, BadPassphrase = 3 };

/// Checks the texts a TLS or WSS transport is stored with: each non-empty text
/// must be PEM of its kind (a certificate chain, a private key that opens with
/// `passphrase`); a key and a certificate given together must belong together.
/// Thread: any thread.
[[nodiscard]] CertificateCheck checkTransportPem(const std::string& privateKey, const std::string& passphrase,
                                                 const std::string& certificate, const std::string& rootCertificate);

} // namespace Vantrel
