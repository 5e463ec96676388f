#include "restgateway/rest/TransportCertificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace Vantrel {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Bio memoryOf(const std::string& text)
{
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

/// The first certificate of a PEM text; every certificate in it must parse.
Certificate readCertificates(const std::string& text)
{
    auto bio = memoryOf(text);
    if (!bio)
        return nullptr;
    Certificate first(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!first)
        return nullptr;
    while (true) {
        Certificate next(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!next)
            break;
    }
    // The loop ends on "no start line" at the end of the text; anything else is damage.
    const auto error = ERR_peek_last_error();
    ERR_clear_error();
    if (error != 0 && ERR_GET_REASON(error) != PEM_R_NO_START_LINE)
        return nullptr;
    return first;
}

int passphraseCallback(char* buffer, int size, int, void* user)
{
    const auto* phrase = static_cast<const std::string*>(user);
    if (phrase->size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, phrase->data(), phrase->size());
    return static_cast<int>(phrase->size());
}

} // namespace

CertificateCheck checkTransportPem(const std::string& privateKey, const std::string& passphrase,
                                   const std::string& certificate, const std::string& rootCertificate)
{
    Certificate leaf;
    if (!certificate.empty() && !(leaf = readCertificates(certificate)))
        return CertificateCheck::NotPem;
    if (!rootCertificate.empty() && !readCertificates(rootCertificate))
        return CertificateCheck::NotPem;
    if (privateKey.empty())
        return CertificateCheck::Ok;
    if (privateKey.find("-----BEGIN") == std::string::npos)
        return CertificateCheck::NotPem;
    auto bio = memoryOf(privateKey);
    std::string phrase = passphrase;
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback, &phrase) : nullptr);
    ERR_clear_error();
    if (!key)
        return privateKey.find("ENCRYPTED") != std::string::npos ? CertificateCheck::BadPassphrase
                                                                  : CertificateCheck::NotPem;
    if (leaf && X509_check_private_key(leaf.get(), key.get()) != 1) {
        ERR_clear_error();
        return CertificateCheck::KeyMismatch;
    }
    return CertificateCheck::Ok;
}

} // namespace Vantrel
