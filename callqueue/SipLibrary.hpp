#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::callqueue {

/// What the call queue server needs of the SIP user-agent library: one instance for the
/// process and one registered account per live queue. The library's build will
/// implement it over its exported functions: Vantrel_initialize (200 sessions, user
/// agent "Vantrel Call Queue 8.0") and Vantrel_setRtpPortRange (audio 37000-37804,
/// video 37808-38612); Vantrel_setUser on local ports 8916-8921, the session timer and
/// the queue codecs, then Vantrel_registerServer (20 s) for an account;
/// Vantrel_removeUser to drop it; Vantrel_unInitialize at the end. Registration results
/// and calls come back as events to CallQueueManager.
/// Thread: called with the manager's registry lock held.
class SipLibrary {
public:
    struct Account {
        std::string user;       // the queue's extension number
        std::string password;
        std::string domain;     // the tenant's SIP domain
        std::string server;
        std::uint32_t port = 0;
        bool tcp = false;       // else UDP
    };

    virtual ~SipLibrary() = default;
    /// 0 when the instance is ready, else the library's error code.
    [[nodiscard]] virtual std::int32_t initialize() = 0;
    virtual void uninitialize() = 0;
    /// Adds the account: its id (not negative), or a negative error.
    [[nodiscard]] virtual std::int32_t addAccount(const Account& account) = 0;
    /// Sends the account's REGISTER: 0 when sent.
    [[nodiscard]] virtual std::int32_t registerAccount(std::int32_t accountId) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;
};

/// Stands in until the call manager of the SIP library is built: initialises without
/// doing anything and takes every account, giving it an id, but nothing is sent and no
/// registration ever succeeds. So queues come online as far as management sees them
/// (retrieve, update and wait list work) but never answer a call.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::callqueue
