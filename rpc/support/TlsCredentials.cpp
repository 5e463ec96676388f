#include "rpc/support/TlsCredentials.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace Vantrel::rpc {

namespace {

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };

using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr memoryBio(const std::string& pem)
{
    return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

std::unique_ptr<X509, X509Free> parseCertificate(const std::string& pem)
{
    auto bio = memoryBio(pem);
    if (!bio)
        return nullptr;
    return std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::unique_ptr<EVP_PKEY, PkeyFree> parsePrivateKey(const std::string& pem)
{
    auto bio = memoryBio(pem);
    if (!bio)
        return nullptr;
    // An empty pass phrase callback: an encrypted key is refused, never prompted for.
    auto noPassword = [](char*, int, int, void*) -> int { return 0; };
    return std::unique_ptr<EVP_PKEY, PkeyFree>(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
}

} // namespace

bool readWholeFile(const std::filesystem::path& file, std::string& out)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    out = std::move(text);
    return true;
}

RpcCode TlsCredentials::serverCredentials(const std::filesystem::path& folder,
                                          std::shared_ptr<grpc::ServerCredentials>& out)
{
    std::string certificate;
    std::string key;
    if (!readWholeFile(folder / kServerCertificateFile, certificate))
        return RpcCode::CertificateUnreadable;
    auto x509 = parseCertificate(certificate);
    if (!x509)
        return RpcCode::CertificateUnreadable;
    if (!readWholeFile(folder / kServerKeyFile, key))
        return RpcCode::KeyUnreadable;
    auto pkey = parsePrivateKey(key);
    if (!pkey)
        return RpcCode::KeyUnreadable;
    if (X509_check_private_key(x509.get(), pkey.get()) != 1)
        return RpcCode::KeyMismatch;

    grpc::SslServerCredentialsOptions options(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    options.pem_key_cert_pairs.push_back({std::move(key), std::move(certificate)});
    out = grpc::SslServerCredentials(options);
    return out ? RpcCode::Ok : RpcCode::CertificateUnreadable;
}

RpcCode TlsCredentials::addListeningPort(grpc::ServerBuilder& builder, const std::string& address,
                                         const std::filesystem::path& folder, int* selectedPort)
{
    if (address.empty())
        return RpcCode::InvalidArgument;
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (const RpcCode code = serverCredentials(folder, credentials); code != RpcCode::Ok)
        return code;
    // A second program on the same port must fail to start, not share the
    // port with the first one and take half of its calls.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(address, credentials, selectedPort);
    return RpcCode::Ok;
}

RpcCode TlsCredentials::start(grpc::ServerBuilder& builder, const int& selectedPort,
                              std::unique_ptr<grpc::Server>& out)
{
    out = builder.BuildAndStart();
    if (!out)
        return RpcCode::ListenFailed;
    if (selectedPort == 0) {
        out->Shutdown();
        out.reset();
        return RpcCode::ListenFailed;
    }
    return RpcCode::Ok;
}

RpcCode TlsCredentials::clientChannel(const std::string& target,
                                      const std::filesystem::path& trustedCertificate,
                                      const std::string& hostName,
                                      std::shared_ptr<grpc::Channel>& out)
{
    if (target.empty() || hostName.empty())
        return RpcCode::InvalidArgument;
    std::string trusted;
    if (!readWholeFile(trustedCertificate, trusted) || !parseCertificate(trusted))
        return RpcCode::TrustUnreadable;

    grpc::SslCredentialsOptions options;
    options.pem_root_certs = std::move(trusted);
    grpc::ChannelArguments arguments;
    // The certificate names the deployment's host name, not the address we
    // dial (loopback or a stored address), so the name check uses the setting.
    arguments.SetSslTargetNameOverride(hostName);
    out = grpc::CreateCustomChannel(target, grpc::SslCredentials(options), arguments);
    return out ? RpcCode::Ok : RpcCode::InvalidArgument;
}

} // namespace Vantrel::rpc
