/*
 * Makes a private root certificate and a domain certificate signed by it, and stores both with the
 * domain's key as PEM files. generate() checks the input, makes two RSA keys, builds and signs the
 * root, then the domain certificate, turns the results into text and hands them to a PemFileSet.
 * The order matters: the domain certificate takes its issuer name and key identifier from the
 * finished root. Helpers report a failure by a null or false result, and the text for the caller
 * goes into reason, mostly with OpenSSL's own errors added.
 */
#include "certmaker/CertGenerator.hpp"

#include "certmaker/DomainName.hpp"
#include "certmaker/PemFileSet.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace Vantrel::certmaker {

namespace {

// One deleter for the OpenSSL types used here; the pointer's type picks the matching free
// function. A new type needs its own overload before Owned can hold it.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

constexpr int kKeyBits = 2048;
constexpr unsigned long kPublicExponent = 65537;
constexpr int kSerialBytes = 16;
// Validity starts five minutes before now, so a peer whose clock is slightly behind does not take
// the certificate for one that is not valid yet.
constexpr long kBackdateSeconds = 5 * 60;

/// The queued OpenSSL errors as one text, emptying the queue.
std::string sslErrors()
{
    std::string text;
    // ERR_get_error removes the oldest error and returns 0 once the queue is empty, which ends the
    // loop.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += text.empty() ? "" : "; ";
        text += buffer;
    }
    return text;
}

// Call it right after the failing step: it reads and empties this thread's error queue. Without
// queued errors the text stays as given, with no empty brackets.
std::string withCause(const std::string& what)
{
    const std::string cause = sslErrors();
    return cause.empty() ? what : what + " (" + cause + ")";
}

// Null on failure; the OpenSSL errors stay queued for the caller's withCause.
Owned<EVP_PKEY> makeRsaKey()
{
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Owned<BIGNUM> exponent(BN_new());
    // The order counts: the context has to be prepared for key generation before the size and
    // exponent can be set. The exponent is copied by the set1 call, so it is still freed here.
    if (!context || !exponent || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) <= 0 ||
        BN_set_word(exponent.get(), kPublicExponent) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0) {
        return nullptr;
    }
    // Must start as null, which tells EVP_PKEY_generate to allocate a new key.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(context.get(), &key) <= 0) {
        return nullptr;
    }
    return Owned<EVP_PKEY>(key);
}

/// A random positive serial of kSerialBytes bytes (RFC 5280 section 4.1.2.2 allows 20).
bool setRandomSerial(X509* certificate)
{
    unsigned char bytes[kSerialBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    // The top bit is the sign in the encoded integer: 0xff becomes 0x7f, which leaves 127 random
    // bits.
    bytes[0] &= 0x7f;  // positive: RFC 5280 section 4.1.2.2
    Owned<BIGNUM> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // Zero is not a positive serial, so the very unlikely draw of nothing but zero bits becomes 1.
    if (serial && BN_is_zero(serial.get())) {
        BN_one(serial.get());
    }
    // Writes into the serial object that the certificate already owns, so there is nothing to hand
    // over or free.
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

/// now + years on the calendar; 29 February moves to 1 March in a common year.
std::time_t yearsAhead(std::time_t now, int years)
{
    std::tm calendar{};
    // Both conversions work in UTC, so the local time zone and its summer time do not shift the
    // result. timegm also brings a day that does not exist back onto the calendar.
    gmtime_r(&now, &calendar);
    calendar.tm_year += years;
    return timegm(&calendar);
}

// The -1 and 0 append the value as a separate entry at the end of the name. OpenSSL checks the
// length for the entry's type, so a country that is not two characters long is refused here.
bool addEntry(X509_NAME* name, int nid, const std::string& value)
{
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

Owned<X509_NAME> makeSubject(const SubjectSettings& settings, const std::string& commonName, std::string& reason)
{
    Owned<X509_NAME> name(X509_NAME_new());
    // The order of this table is the order of the entries in the finished name. It holds pointers
    // to the caller's strings, which outlive the call.
    const std::pair<int, const std::string*> entries[] = {
        {NID_countryName, &settings.country},
        {NID_stateOrProvinceName, &settings.state},
        {NID_localityName, &settings.locality},
        {NID_organizationName, &settings.organization},
        {NID_organizationalUnitName, &settings.organizationalUnit},
        {NID_commonName, &commonName},
        {NID_pkcs9_emailAddress, &settings.email},
    };
    if (!name) {
        reason = withCause("no memory for a name");
        return nullptr;
    }
    for (const auto& [nid, value] : entries) {
        // OpenSSL refuses an empty value, so an empty email is left out instead. The other entries
        // have no such exception: an empty one makes the whole subject fail.
        if (nid == NID_pkcs9_emailAddress && value->empty()) {
            continue;
        }
        if (!addEntry(name.get(), nid, *value)) {
            reason = withCause(std::string("the subject entry ") + OBJ_nid2ln(nid) + " \"" + *value +
                               "\" is refused");
            return nullptr;
        }
    }
    return name;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value, std::string& reason)
{
    X509V3_CTX context;
    // The issuer supplies the identifier for the authority key extension and the certificate
    // supplies the public key that "hash" is made from. For the root both are the same
    // certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the extension made here is still freed on return.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        reason = withCause(std::string("the extension ") + OBJ_nid2ln(nid) + " cannot be made");
        return false;
    }
    return true;
}

/// A v3 certificate with everything but extensions and signature. issuerName null: self-issued.
Owned<X509> makeCertificate(EVP_PKEY* key, const X509_NAME* subject, const X509_NAME* issuerName, std::time_t now,
                            int years, std::string& reason)
{
    // The certificate copies the names and takes its own reference to the key, so the caller goes
    // on owning what it passed in.
    Owned<X509> certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !setRandomSerial(certificate.get()) || X509_set_pubkey(certificate.get(), key) != 1 ||
        X509_set_subject_name(certificate.get(), subject) != 1 ||
        X509_set_issuer_name(certificate.get(), issuerName != nullptr ? issuerName : subject) != 1) {
        reason = withCause("the certificate cannot be built");
        return nullptr;
    }
    // The start is counted back from now and the end forward from now, so the whole period is the
    // given years plus five minutes.
    if (ASN1_TIME_set(X509_getm_notBefore(certificate.get()), now - kBackdateSeconds) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), yearsAhead(now, years)) == nullptr) {
        reason = withCause("the validity cannot be set");
        return nullptr;
    }
    return certificate;
}

// Has to be the last step on a certificate: the signature covers its contents, and an extension
// added later would make it invalid. X509_sign returns the signature's size, so 0 or less means
// failure.
bool sign(X509* certificate, EVP_PKEY* key, std::string& reason)
{
    if (X509_sign(certificate, key, EVP_sha256()) <= 0) {
        reason = withCause("the certificate cannot be signed");
        return false;
    }
    return true;
}

// Writes the certificate if there is one, otherwise the private key; the caller passes null for
// the other. The key is written without a passphrase, so a server can load it unattended.
bool toPem(X509* certificate, EVP_PKEY* privateKey, std::string& out)
{
    Owned<BIO> memory(BIO_new(BIO_s_mem()));
    if (!memory) {
        return false;
    }
    const int written = certificate != nullptr
                            ? PEM_write_bio_X509(memory.get(), certificate)
                            : PEM_write_bio_PrivateKey(memory.get(), privateKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    if (written != 1 || size <= 0) {
        return false;
    }
    // data points into the BIO's own buffer, which goes away with memory on return, so the text is
    // copied out first.
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

/// The root's common name differs from the domain certificate's, so that no peer takes
/// the domain certificate for a self-issued one; 64 characters is the X.520 limit.
std::string rootCommonName(const std::string& domain)
{
    // "Root CA " takes 8 characters, so a domain longer than 56 characters is cut at its end.
    return ("Root CA " + domain).substr(0, 64);
}

CertResult checkFolder(const std::string& folder, std::string& reason)
{
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        // A missing path, or one that runs through something that is not a directory, counts as no
        // folder. Other failures, such as a parent that may not be searched, count as not
        // writable.
        return errno == ENOENT || errno == ENOTDIR ? CertResult::NoFolder : CertResult::FolderNotWritable;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = "not a directory";
        return CertResult::NotAFolder;
    }
    // Creating a file in a directory needs the right to search it as well as the right to write to
    // it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = std::strerror(errno);
        return CertResult::FolderNotWritable;
    }
    return CertResult::Ok;
}

} // namespace

const char* toString(CertResult result)
{
    switch (result) {
    case CertResult::Ok: return "ok";
    case CertResult::BadDomain: return "bad domain";
    case CertResult::NoFolder: return "no folder";
    case CertResult::NotAFolder: return "not a folder";
    case CertResult::FolderNotWritable: return "folder not writable";
    case CertResult::KeyFailed: return "key failed";
    case CertResult::CertificateFailed: return "certificate failed";
    case CertResult::WriteFailed: return "write failed";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new result lacks its text.
    return "unknown";
}

DomainFiles domainFiles(const std::string& folder, const std::string& domain)
{
    // A closing slash is added only where it is missing, so certs and certs/ give the same paths.
    // The domain becomes part of the file names unchecked here; generate() calls this after
    // classifyDomain has accepted it.
    std::string base = folder;
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    return {base + "root_cert_" + domain + ".pem", base + "domain_cert_" + domain + ".pem",
            base + "domain_key_" + domain + ".pem"};
}

CertGenerator::CertGenerator(SubjectSettings settings) : mSettings(std::move(settings)) {}

CertResult CertGenerator::checkInput(const std::string& domain, const std::string& folder, std::string& reason)
{
    // Cleared first, so that an Ok result does not leave the reason of an earlier call behind.
    reason.clear();
    if (classifyDomain(domain) == DomainKind::Invalid) {
        reason = "not a host name or an IP address";
        return CertResult::BadDomain;
    }
    return checkFolder(folder, reason);
}

CertResult CertGenerator::generate(const std::string& domain, const std::string& folder, std::string& reason) const
{
    if (const auto checked = checkInput(domain, folder, reason); checked != CertResult::Ok) {
        return checked;
    }
    // The subject goes into both certificates as given: refuse it before the keys are made.
    if (checkSubjectSettings(mSettings, reason) != SettingsResult::Ok) {
        return CertResult::CertificateFailed;
    }
    const DomainKind kind = classifyDomain(domain);
    // Errors left in the queue by earlier OpenSSL calls on this thread would otherwise show up as
    // the cause of a failure below.
    ERR_clear_error();

    const Owned<EVP_PKEY> rootKey = makeRsaKey();
    // The second key is made only if the first succeeded, so the queued errors belong to the step
    // that failed.
    const Owned<EVP_PKEY> domainKey = rootKey ? makeRsaKey() : nullptr;
    if (!rootKey || !domainKey) {
        reason = withCause("an RSA key cannot be generated");
        return CertResult::KeyFailed;
    }

    // Taken once, so both certificates run over the same period and the domain certificate does
    // not outlast its root.
    const std::time_t now = std::time(nullptr);
    const Owned<X509_NAME> rootName = makeSubject(mSettings, rootCommonName(domain), reason);
    const Owned<X509_NAME> domainName = rootName ? makeSubject(mSettings, domain, reason) : nullptr;
    if (!rootName || !domainName) {
        return CertResult::CertificateFailed;
    }

    // RFC 5280 section 4.2.1.9 and 4.2.1.3: a CA that signs certificates only.
    const Owned<X509> root =
        makeCertificate(rootKey.get(), rootName.get(), nullptr, now, mSettings.validityYears, reason);
    // The root is passed as its own issuer and signed with its own key. Its subject key identifier
    // must be in place before the domain certificate is built, because "keyid:always" copies it
    // from there.
    if (!root || !addExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE", reason) ||
        !addExtension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign", reason) ||
        !addExtension(root.get(), root.get(), NID_subject_key_identifier, "hash", reason) ||
        !sign(root.get(), rootKey.get(), reason)) {
        return CertResult::CertificateFailed;
    }

    // Invalid was turned away by checkInput, so what is not a host name is an IP address. The
    // prefix picks the kind of entry peers compare with the name they connected to: pbx.example
    // becomes DNS:pbx.example.
    const std::string altName = (kind == DomainKind::HostName ? "DNS:" : "IP:") + domain;
    // Carries the domain's public key but the root's name as issuer, and is signed with rootKey
    // below. Signing with domainKey would break the chain to the root.
    const Owned<X509> leaf = makeCertificate(domainKey.get(), domainName.get(), rootName.get(), now,
                                             mSettings.validityYears, reason);
    if (!leaf || !addExtension(leaf.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE", reason) ||
        !addExtension(leaf.get(), root.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment", reason) ||
        !addExtension(leaf.get(), root.get(), NID_ext_key_usage, "serverAuth,clientAuth", reason) ||
        !addExtension(leaf.get(), root.get(), NID_subject_alt_name, altName, reason) ||
        !addExtension(leaf.get(), root.get(), NID_subject_key_identifier, "hash", reason) ||
        !addExtension(leaf.get(), root.get(), NID_authority_key_identifier, "keyid:always", reason) ||
        !sign(leaf.get(), rootKey.get(), reason)) {
        return CertResult::CertificateFailed;
    }

    std::string rootPem;
    std::string leafPem;
    std::string keyPem;
    // The root's private key is not among the texts and is freed on return. No further certificate
    // can be signed by this root, so another call makes a new root that peers have to be given
    // again.
    if (!toPem(root.get(), nullptr, rootPem) || !toPem(leaf.get(), nullptr, leafPem) ||
        !toPem(nullptr, domainKey.get(), keyPem)) {
        reason = withCause("the PEM text cannot be made");
        return CertResult::CertificateFailed;
    }

    const DomainFiles files = domainFiles(folder, domain);
    PemFileSet set;
    set.add(files.rootCertificate, std::move(rootPem), 0644);
    set.add(files.domainCertificate, std::move(leafPem), 0644);
    // The key may be read by its owner alone, while the two certificates are public and readable
    // by everyone.
    set.add(files.domainKey, std::move(keyPem), 0600);
    if (!set.commit(reason)) {
        return CertResult::WriteFailed;
    }
    return CertResult::Ok;
}

} // namespace Vantrel::certmaker
