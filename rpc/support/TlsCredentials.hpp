#pragma once

#include "rpc/support/RpcCode.hpp"

#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <memory>
#include <string>

namespace Vantrel::rpc {

/// File names of a server's TLS identity inside its program folder.
inline constexpr const char* kServerCertificateFile = "server.crt";
inline constexpr const char* kServerKeyFile = "server.key";

/// TLS set-up shared by every RPC server and client of the exchange.
/// A server presents "server.crt" with "server.key" from its own folder; a
/// client trusts exactly one certificate file and checks the server's name
/// against a configured host name, whatever address it dials. Nothing here
/// falls back to a plain-text channel.
/// Thread: any thread (stateless functions).
class TlsCredentials {
public:
    /// Reads and checks "server.crt" and "server.key" in `folder`: both must
    /// be PEM, and the key must belong to the certificate.
    static RpcCode serverCredentials(const std::filesystem::path& folder,
                                     std::shared_ptr<grpc::ServerCredentials>& out);

    /// Adds a TLS listening port for `address` ("127.0.0.1:0", "0.0.0.0:5060")
    /// to `builder` with the identity in `folder`. `selectedPort` is filled by
    /// the builder when the server starts.
    static RpcCode addListeningPort(grpc::ServerBuilder& builder, const std::string& address,
                                    const std::filesystem::path& folder, int* selectedPort);

    /// Builds and starts a server prepared by addListeningPort; ListenFailed
    /// when gRPC refuses to start or no port was bound.
    static RpcCode start(grpc::ServerBuilder& builder, const int& selectedPort,
                         std::unique_ptr<grpc::Server>& out);

    /// A channel to `target` ("127.0.0.1:50051") that trusts only the
    /// certificate(s) in `trustedCertificate` and expects the server's
    /// certificate to name `hostName`.
    static RpcCode clientChannel(const std::string& target,
                                 const std::filesystem::path& trustedCertificate,
                                 const std::string& hostName,
                                 std::shared_ptr<grpc::Channel>& out);
};

/// Reads a whole file; false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::filesystem::path& file, std::string& out);

} // namespace Vantrel::rpc
