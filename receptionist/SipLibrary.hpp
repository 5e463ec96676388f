#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::receptionist {

/// The SIP settings of one receptionist's account.
struct SipAccount {
    std::string user;     // the receptionist's extension number
    std::string password; // never logged
    std::string domain;
    std::string sipServer;
    std::int32_t sipPort = 0;
    std::string transports; // "UDP:8922" or "TCP:8922"
};

/// Result of an account whose local port is taken: the caller tries the next port.
inline constexpr std::int32_t kSipTransportBusy = -60098;

/// The receptionist server's window on the SIP user-agent library: the calls its manager
/// and rooms make. Thread: called under the manager's rooms lock.
class SipLibrary {
public:
    virtual ~SipLibrary() = default;
    /// 0, or the library's error code.
    virtual std::int32_t initialize() = 0;
    virtual void uninitialize() = 0;
    virtual std::int32_t setRtpPortRange(int audioMin, int audioMax, int videoMin, int videoMax) = 0;
    /// The new account's id (0 or more) or a negative code.
    virtual std::int32_t addAccount(const SipAccount& account) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;
    /// 0 when the REGISTER was started.
    virtual std::int32_t registerAccount(std::int32_t accountId, int expirySeconds) = 0;
};

/// Until the library's call manager exists: initialises without doing anything and
/// refuses every account, so no receptionist comes online.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::receptionist
