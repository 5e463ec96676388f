#pragma once
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/tools/vt_sip_ua/AcceptedSubscriptions.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/transaction/SipStack.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {

class B2bua;
class DialogAgent;
class EventAgent;
class FileAuthManager;
class TargetDialogRefer;
class UaPhone;

/// What vt_sip_ua runs: a registrar with digest and a B2BUA (the default), or a phone.
struct SipUaSettings {
    std::string address = "127.0.0.1";
    int udpPort = 5060;                 // -1: none; 0: any free port
    int udpReceiveBuffer = 4 << 20;     // SO_RCVBUF of the UDP transport (bytes; the kernel may cap it)
    int tcpPort = -1;
    int tlsPort = -1;
    int wsPort = -1;
    int wssPort = -1;
    std::string certificateFile;        // TLS and WSS
    std::string privateKeyFile;
    std::uint32_t flowTimer = 0;        // registrar: Flow-Timer of outbound registrations
    std::string realm = "vantrel.test";
    std::string usersFile;              // "user password" lines; empty: no authentication
    bool challengeInvites = false;      // 407 for INVITE too
    std::string route;                  // B2BUA: called when the AOR has no binding
    std::uint32_t minExpires = 60;
    std::uint32_t t1Ms = 500;
    std::string reliableProvisionals = "never";   // 100rel as caller and callee: never, supported, required
    std::uint32_t sessionTime = 0;      // RFC 4028 session interval asked for and imposed (0: none)
    std::uint32_t minSessionExpires = 90;
    std::vector<std::string> mailboxes; // "user@host=new/old": message-summary counts
    // Phone mode.
    bool phone = false;
    std::string registerAor;            // REGISTER this AOR at startup
    std::string user;                   // digest user and password for the phone
    std::string password;
    bool answer = false;                // answer incoming calls
    std::string call;                   // call this URI at startup
    std::uint32_t holdAfterMs = 0;      // re-INVITE sendonly this long after connecting (0: never)
    std::uint32_t resumeAfterMs = 0;    // and sendrecv this long after the hold
    std::uint32_t hangupAfterMs = 0;    // BYE this long after connecting (0: never)
    std::uint16_t rtpPort = 40000;      // advertised in our SDP (no media is sent)
};

enum class [[nodiscard]] SipUaResult : int { Ok = 0, BadSettings = 1, TransportFailed = 2, UsersFile = 3 };

/// The test application: stack, dialog layer on its own thread, and the registrar,
/// authentication and B2BUA, or the phone. Thread: start()/stop() from the owner.
class SipUa {
public:
    explicit SipUa(SipUaSettings settings);
    ~SipUa();
    SipUa(const SipUa&) = delete;
    SipUa& operator=(const SipUa&) = delete;

    SipUaResult start();
    void stop();
    [[nodiscard]] std::map<std::string, std::uint16_t> ports() const { return mPorts; }
    [[nodiscard]] RegistrationStore& store() noexcept { return mStore; }
    [[nodiscard]] DialogUsageManager& dum() noexcept { return *mDum; }
    /// Phone mode: what happened, one word per event ("registered", "connected", ...).
    [[nodiscard]] std::vector<std::string> phoneEvents() const;
    /// B2BUA mode: the presence, message-summary and MESSAGE relay services.
    [[nodiscard]] EventAgent* events() noexcept { return mEvents.get(); }
    /// B2BUA mode: the subscriptions the event and dialog agents accepted.
    [[nodiscard]] AcceptedSubscriptions& subscriptions() noexcept { return mAccepted; }

private:
    SipUaSettings mSettings;
    RegistrationStore mStore;
    std::unique_ptr<DialogUsageManager> mDum;
    std::unique_ptr<SipStack> mStack;
    std::shared_ptr<FileAuthManager> mAuth;
    std::unique_ptr<B2bua> mB2bua;
    std::unique_ptr<UaPhone> mPhone;
    AcceptedSubscriptions mAccepted;
    std::unique_ptr<EventAgent> mEvents;
    std::unique_ptr<DialogAgent> mDialogs;
    std::unique_ptr<TargetDialogRefer> mTargetDialogRefer;
    std::map<std::string, std::uint16_t> mPorts;
    bool mRunning = false;
};

} // namespace sip
