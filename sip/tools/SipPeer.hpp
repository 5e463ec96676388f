#pragma once
#include "sip/transaction/SipStack.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sip {

/// Settings of the small SIP peer used by tests and load runs.
struct SipPeerSettings {
    std::string address = "127.0.0.1";
    int udpPort = -1;                 // -1: none; 0: any free port
    int udpReceiveBuffer = 4 << 20;   // SO_RCVBUF of the UDP transport (bytes; the kernel may cap it)
    bool udpReusePort = false;        // SO_REUSEPORT: several peers (stack threads) on one UDP port
    int tcpPort = -1;
    int tlsPort = -1;
    int wsPort = -1;
    int wssPort = -1;
    std::string certificateFile;      // TLS and WSS
    std::string privateKeyFile;
    int optionsCode = 200;
    int registerCode = 200;
    int inviteCode = 200;
    int byeCode = 200;
    bool ring = false;                // send 180 before the INVITE's final answer
    std::function<void(const std::string& line)> print;   // one line per message received
};

/// A transaction-stateful user agent server on the stack: answers OPTIONS, REGISTER,
/// INVITE (with an SDP answer) and BYE with configurable codes, other known methods with
/// 200 and unknown ones with 405; acknowledges CANCEL with 487 on the INVITE.
/// Thread: start()/stop() from the owner; callbacks on the stack thread.
class SipPeer final : public TransactionUser {
public:
    explicit SipPeer(SipPeerSettings settings);
    ~SipPeer() override;

    /// Opens the transports and starts the stack thread; false when a transport fails.
    [[nodiscard]] bool start();
    void stop();
    /// Ports actually bound, by transport name ("UDP", "TCP", "TLS", "WS", "WSS").
    [[nodiscard]] std::map<std::string, std::uint16_t> ports() const { return mPorts; }

    [[nodiscard]] std::uint64_t requestsSeen(std::string_view method) const;
    [[nodiscard]] std::uint64_t acksSeen() const noexcept { return mAcks.load(); }
    [[nodiscard]] SipStack& stack() noexcept { return *mStack; }

    void onRequest(TransactionId id, SipMessage&& request, const Tuple& source, const Tuple& local) override;
    void onResponse(TransactionId, const SipMessage&, const ResponseOrigin&) override {}
    void onAck(const SipMessage& ack, const Tuple& source, const Tuple& local) override;
    void onCancel(TransactionId inviteId, const SipMessage& cancel) override;

private:
    void answer(TransactionId id, const SipMessage& request, int status, const Tuple& source);
    template <class MakeLine>
    void say(MakeLine&& makeLine) const;

    SipPeerSettings mSettings;
    std::unique_ptr<SipStack> mStack;
    std::map<std::string, std::uint16_t> mPorts;
    std::map<std::string, std::atomic<std::uint64_t>> mCounts;   // keys fixed at construction
    std::atomic<std::uint64_t> mAcks{0};
};

} // namespace sip
