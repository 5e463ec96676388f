/*
 * Plays the far end of a SIP conversation: it counts incoming requests by method and answers them
 * with the status codes from its settings. start() opens the wanted transports and then runs the
 * stack, which from then on calls onRequest(), onAck() and onCancel(). onRequest() picks a status
 * and answer() builds the response and passes it to the transaction layer. The counters get their
 * keys in the constructor, before the stack runs, so the callbacks change values but not the map
 * itself.
 */
#include "sip/tools/SipPeer.hpp"

#include "sip/message/SdpContents.hpp"
#include "sip/util/Text.hpp"

#include <future>

namespace sip {
namespace {
// A method needs an entry here to get its own counter; others are counted under "other".
constexpr std::string_view kMethods[] = {"INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "REGISTER", "PRACK",
                                         "SUBSCRIBE", "NOTIFY", "PUBLISH", "INFO", "REFER", "MESSAGE", "UPDATE"};
// Keep this in step with the switch in onRequest(). PRACK, SUBSCRIBE, PUBLISH and REFER are
// counted but not listed here, and they are answered with 405.
constexpr std::string_view kAllow = "INVITE, ACK, BYE, CANCEL, OPTIONS, REGISTER, INFO, MESSAGE, NOTIFY, UPDATE";
} // namespace

SipPeer::SipPeer(SipPeerSettings settings) : mSettings(std::move(settings)), mStack(std::make_unique<SipStack>(*this))
{
    // Creating the keys up front lets requestsSeen() search the map while callbacks count, because
    // nothing is inserted later.
    for (auto method : kMethods)
        mCounts[std::string(method)] = 0;
    mCounts["other"] = 0;
}

// The stack calls back into this object, so it is stopped before the members go away.
SipPeer::~SipPeer() { stop(); }

// Returns false at the first transport that cannot be opened, and the stack is then not run.
bool SipPeer::start()
{
    const std::pair<TransportType, int> wanted[] = {
        {TransportType::Udp, mSettings.udpPort}, {TransportType::Tcp, mSettings.tcpPort},
        {TransportType::Tls, mSettings.tlsPort}, {TransportType::Ws, mSettings.wsPort},
        {TransportType::Wss, mSettings.wssPort}};
    for (const auto& [type, port] : wanted) {
        // A negative port leaves the transport out. Port 0 lets the system choose, and mPorts then
        // holds the port really opened.
        if (port < 0)
            continue;
        TransportSettings settings;
        settings.type = type;
        settings.address = mSettings.address;
        settings.port = static_cast<std::uint16_t>(port);
        settings.receiveBufferSize = mSettings.udpReceiveBuffer;
        settings.reusePort = type == TransportType::Udp && mSettings.udpReusePort;
        settings.certificateFile = mSettings.certificateFile;
        settings.privateKeyFile = mSettings.privateKeyFile;
        Tuple opened;
        // Before run(): the stack thread does not exist yet, so this thread may touch the stack.
        if (mStack->transports().addTransport(settings, &opened) != TransportResult::Ok)
            return false;
        mPorts[std::string(transportName(type))] = opened.port;
    }
    mStack->run();
    return true;
}

void SipPeer::stop()
{
    if (mStack)
        mStack->stop();
}

std::uint64_t SipPeer::requestsSeen(std::string_view method) const
{
    const auto it = mCounts.find(std::string(method));
    // An unlisted method gives 0 here even if it was received; such requests show up under
    // "other".
    return it == mCounts.end() ? 0 : it->second.load();
}

template <class MakeLine>
void SipPeer::say(MakeLine&& makeLine) const
{
    // Lines are made only when someone reads them: under load the peer prints nothing.
    if (mSettings.print)
        mSettings.print(makeLine());
}

void SipPeer::onRequest(TransactionId id, SipMessage&& request, const Tuple& source, const Tuple&)
{
    const std::string method(request.method());
    const auto it = mCounts.find(method);
    ++(it == mCounts.end() ? mCounts["other"] : it->second);
    say([&] {
        return "<- " + request.brief() + " from " + source.toString() + " Call-ID " + std::string(request.callId());
    });
    switch (request.methodType()) {
    case MethodType::Options:
        return answer(id, request, mSettings.optionsCode, source);
    case MethodType::Register:
        return answer(id, request, mSettings.registerCode, source);
    case MethodType::Bye:
        return answer(id, request, mSettings.byeCode, source);
    case MethodType::Invite:
        // With ring set, the 180 and the final answer go out one straight after the other on the
        // same transaction.
        if (mSettings.ring)
            answer(id, request, 180, source);
        return answer(id, request, mSettings.inviteCode, source);
    case MethodType::Info:
    case MethodType::Message:
    case MethodType::Notify:
    case MethodType::Update:
        return answer(id, request, 200, source);
    default:
        return answer(id, request, 405, source);
    }
}

void SipPeer::answer(TransactionId id, const SipMessage& request, int status, const Tuple& source)
{
    // A To tag per dialog; the Call-ID's own hash keeps it stable across retransmissions.
    const std::string toTag = "p" + std::to_string(std::hash<std::string_view>{}(request.callId()) & 0xffffffu);
    // The mask keeps 24 bits, so the tag is "p" and a number up to 16777215. The 180 and the final
    // answer to one INVITE share a Call-ID and therefore a tag, so the caller sees a single
    // dialog.
    SipMessage response = SipMessage::makeResponse(request, status, {}, toTag);
    if (status == 405 || request.methodType() == MethodType::Options)
        response.add(HeaderType::Allow, std::string(kAllow));
    if (request.methodType() == MethodType::Options) {
        response.add(HeaderType::Accept, "application/sdp");
        response.add(HeaderType::Supported, "replaces, timer");
    }
    // A successful REGISTER gets its own contacts back as if they were bound; nothing is stored
    // here.
    if (request.methodType() == MethodType::Register && status < 300) {
        for (const auto& contact : request.rawAll(HeaderType::Contact))
            response.add(HeaderType::Contact, std::string(contact));
        // This value is sent back if the request does not supply one.
        std::uint64_t expires = 3600;
        (void)request.number(HeaderType::Expires, 0xffffffffu, expires);
        response.add(HeaderType::Expires, std::to_string(expires));
    }
    // Applies to 101 through 299: a 180 gets a Contact, a 200 may also get a session description,
    // and a 100 or a 486 gets neither.
    if (request.methodType() == MethodType::Invite && status > 100 && status < 300) {
        Tuple me;
        (void)mStack->transports().localFor(source, me);
        // An IPv6 address needs brackets in a SIP URI because of its colons: ::1 becomes [::1].
        // The session description below takes the bare address.
        const std::string host = me.address.is_v6() ? "[" + me.address.to_string() + "]" : me.address.to_string();
        const std::string transport = source.transport == TransportType::Udp
                                          ? std::string()
                                          : ";transport=" + toLower(transportName(source.transport));
        response.add(HeaderType::Contact, "<sip:peer@" + host + ":" + std::to_string(me.port) + transport + ">");
        if (status >= 200 && !request.body().empty()) {
            SdpContents sdp;
            sdp.origin.user = "peer";
            sdp.origin.address = me.address.to_string();
            sdp.origin.addrType = me.address.is_v6() ? "IP6" : "IP4";
            sdp.connection = SdpContents::Connection{"IN", sdp.origin.addrType, sdp.origin.address};
            SdpContents::Media audio;
            audio.type = "audio";
            audio.port = 40000;
            audio.protocol = "RTP/AVP";
            // Payload type 0 is PCMU at 8000 Hz, which the rtpmap line spells out.
            audio.formats = {"0"};
            audio.addAttribute("rtpmap", "0 PCMU/8000");
            sdp.media.push_back(std::move(audio));
            response.setBody("application/sdp", sdp.encode());
        }
    }
    response.add(HeaderType::Server, "Vantrel SIP test peer");
    // A failed send is not retried; the result only appears in the printed line.
    const TransactionResult result = mStack->transactions().sendResponse(id, std::move(response));
    say([&] {
        return "-> " + std::to_string(status) +
               (result == TransactionResult::Ok ? "" : " (" + std::string(toString(result)) + ")");
    });
}

void SipPeer::onAck(const SipMessage& ack, const Tuple& source, const Tuple&)
{
    // An ACK is counted twice, in mAcks and under its method name, and is not answered.
    ++mAcks;
    ++mCounts["ACK"];
    say([&] { return "<- " + ack.brief() + " from " + source.toString(); });
}

void SipPeer::onCancel(TransactionId inviteId, const SipMessage& cancel)
{
    ++mCounts["CANCEL"];
    say([&] { return "<- CANCEL Call-ID " + std::string(cancel.callId()); });
    SipMessage terminated = SipMessage::makeResponse(cancel, 487);
    // The 487 answers the INVITE: same headers but the INVITE's CSeq.
    CSeq cseq;
    // A CANCEL carries the sequence number of its INVITE, so only the method changes: "7 CANCEL"
    // becomes "7 INVITE". If the CSeq cannot be read, no 487 is sent.
    if (cancel.cseq(cseq)) {
        terminated.set(HeaderType::CSeq, std::to_string(cseq.sequence) + " INVITE");
        (void)mStack->transactions().sendResponse(inviteId, std::move(terminated));
    }
}

} // namespace sip
