#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::voicemail {

/// What the instance manager needs of the SIP user-agent library: set-up and tear-down,
/// and one registered account per tenant. The library's build will implement it over
/// its exported functions: initialise with Vantrel_initialize, then
/// Vantrel_enbaleSessionTimer, Vantrel_enableAudioQos, Vantrel_setSrtpPolicy,
/// Vantrel_clearAudioCodec and Vantrel_addAudioCodec; Vantrel_setUser and
/// Vantrel_registerServer for an account, Vantrel_removeUser to drop it;
/// Vantrel_unInitialize at the end. Its events (incoming calls, DTMF, hang-ups) will
/// reach the instance manager through the library's host callback.
/// Thread: called with the instance manager's instanceMutex held.
class SipLibrary {
public:
    /// What an account registers with.
    struct Account {
        std::string tenant;
        std::string number;     // the tenant's voicemail number
        std::string domain;
        std::string pbxAddress;
        std::string protocol;   // "UDP", "TCP" or "TLS"
        std::int32_t pbxPort = 0;
    };

    virtual ~SipLibrary() = default;
    /// True when the library instance is ready.
    [[nodiscard]] virtual bool initialize() = 0;
    virtual void uninitialize() = 0;
    /// True while initialised.
    [[nodiscard]] virtual bool initialized() const = 0;
    /// Adds the account and starts its registration: its id (greater than 0), or a
    /// negative code when it cannot.
    [[nodiscard]] virtual std::int32_t addAccount(const Account& account) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;
};

/// Stands in until the call manager of the SIP library is built: initialises without
/// doing anything and refuses every account, so the server runs its RPC service,
/// mailbox store and tasks, but answers no call.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::voicemail
