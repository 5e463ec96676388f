#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sip {

class AppDialog;
class ClientSubscription;
class DialogSet;
class InviteSession;
class ServerSubscription;

/// The state RFC 3261 section 12 keeps per dialog: identifiers, sequence numbers,
/// remote target and route set; builds requests inside the dialog (section 12.2.1.1,
/// loose and strict routing) and checks those that come in (section 12.2.2).
/// Thread: dialog layer. Owned by its DialogSet; owns its usage (the invite session).
class Dialog {
public:
    Dialog(DialogSet& set, std::string callId, std::string localTag);
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    /// UAS side: the dialog a request creates (route set from Record-Route in order).
    void initFromRequest(const SipMessage& request, const NameAddr& localAddress);
    /// UAC side: the dialog a response creates (route set from Record-Route reversed).
    void initFromResponse(const SipMessage& request, const SipMessage& response);
    /// A target refresh (re-INVITE, UPDATE and their 2xx) replaces the remote target.
    void refreshTarget(const SipMessage& msg);

    /// A request inside the dialog; every method but ACK and CANCEL takes the next CSeq.
    [[nodiscard]] SipMessage makeRequest(std::string_view method);
    /// The ACK for a 2xx to INVITE number cseq (RFC 3261 section 13.2.2.4).
    [[nodiscard]] SipMessage makeAck(std::uint32_t cseq);
    /// Where a request built here goes next: the first Route, else the Request-URI.
    [[nodiscard]] static Uri nextHop(const SipMessage& request);

    /// RFC 3261 section 12.2.2: false (answer 500) for a CSeq below the last one.
    [[nodiscard]] bool acceptRemoteCSeq(const SipMessage& request);

    [[nodiscard]] const std::string& callId() const noexcept { return mCallId; }
    [[nodiscard]] const std::string& localTag() const noexcept { return mLocalTag; }
    [[nodiscard]] const std::string& remoteTag() const noexcept { return mRemoteTag; }
    [[nodiscard]] const Uri& remoteTarget() const noexcept { return mRemoteTarget; }
    [[nodiscard]] const std::vector<NameAddr>& routeSet() const noexcept { return mRouteSet; }
    [[nodiscard]] const NameAddr& localNameAddr() const noexcept { return mLocal; }
    [[nodiscard]] const NameAddr& remoteNameAddr() const noexcept { return mRemote; }
    [[nodiscard]] std::uint32_t localCSeq() const noexcept { return mLocalCSeq; }
    void setLocalCSeq(std::uint32_t cseq) noexcept { mLocalCSeq = cseq; }
    [[nodiscard]] DialogSet& dialogSet() const noexcept { return mSet; }
    [[nodiscard]] bool isSecure() const noexcept { return mSecure; }

    std::shared_ptr<InviteSession> inviteSession;
    /// Our Contact for answers in this dialog (host from the address the last request reached).
    NameAddr localContact;
    std::shared_ptr<AppDialog> appDialog;
    /// Subscriptions in this dialog (RFC 6665 section 4.5.2: several, by event and id).
    std::vector<std::shared_ptr<ServerSubscription>> serverSubscriptions;
    std::vector<std::shared_ptr<ClientSubscription>> clientSubscriptions;

private:
    DialogSet& mSet;
    std::string mCallId;
    std::string mLocalTag;
    std::string mRemoteTag;
    NameAddr mLocal;    // our From (UAC) or To (UAS) without tag
    NameAddr mRemote;
    Uri mRemoteTarget;
    std::vector<NameAddr> mRouteSet;
    std::uint32_t mLocalCSeq = 0;
    std::uint32_t mRemoteCSeq = 0;
    bool mHasRemoteCSeq = false;
    bool mSecure = false;
};

} // namespace sip
