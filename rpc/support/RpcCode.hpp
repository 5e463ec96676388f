#pragma once

#include <string_view>

namespace Vantrel::rpc {

/// Result of setting up or starting an RPC endpoint or call; the values are
/// part of the contract between the RPC helpers and the programs that use them.
enum class [[nodiscard]] RpcCode : int {
    Ok = 0,
    CertificateUnreadable = 1,   ///< "server.crt" missing, unreadable or not a PEM certificate
    KeyUnreadable = 2,           ///< "server.key" missing, unreadable or not a PEM private key
    KeyMismatch = 3,             ///< the key does not belong to the certificate
    TrustUnreadable = 4,         ///< a client's trusted certificate file is missing or not PEM
    ListenFailed = 5,            ///< the server could not bind its address
    ClientClosed = 6,            ///< the client frame is shutting down and takes no new calls
    InvalidArgument = 7,         ///< an empty or malformed address or host name
};

[[nodiscard]] constexpr std::string_view toString(RpcCode code)
{
    switch (code) {
    case RpcCode::Ok: return "Ok";
    case RpcCode::CertificateUnreadable: return "CertificateUnreadable";
    case RpcCode::KeyUnreadable: return "KeyUnreadable";
    case RpcCode::KeyMismatch: return "KeyMismatch";
    case RpcCode::TrustUnreadable: return "TrustUnreadable";
    case RpcCode::ListenFailed: return "ListenFailed";
    case RpcCode::ClientClosed: return "ClientClosed";
    case RpcCode::InvalidArgument: return "InvalidArgument";
    }
    return "Unknown";
}

} // namespace Vantrel::rpc
