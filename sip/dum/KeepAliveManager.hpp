#pragma once
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

namespace sip {

class DialogUsageManager;

/// Tells the application what the keep-alives found (RFC 5626 section 4.4).
/// Thread: dialog layer.
class KeepAliveHandler {
public:
    virtual ~KeepAliveHandler() = default;
    /// A keep-alive was answered: a CRLF pong (mapped empty) or a STUN binding response
    /// with the address the peer saw us at.
    virtual void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) { (void)flow, (void)mapped; }
    /// The flow closed, could not be written, or left a keep-alive unanswered.
    virtual void onFlowClosed(const Tuple& flow) { (void)flow; }
};

/// Keeps flows open through NATs and finds out when they die (RFC 5626 sections 3.5 and
/// 4.4): each flow gets a keep-alive at a random time between 80% and 100% of its
/// interval, CRLFCRLF on streams and a STUN binding request on UDP (CRLFCRLF there too
/// when the peer did not say it supports outbound). Where an answer is expected and
/// none came within answerTimeout (10 s, section 4.4.1), or the keep-alive could not be
/// written, the flow has failed: the layer tells the handler and the registrations that
/// use it (which register again over a new flow). Flows are counted: add() twice needs
/// remove() twice.
/// Thread: dialog layer (keep-alives are written on the stack thread). Owned by the
/// DialogUsageManager (set once, before it runs); timers on the layer's clock.
class KeepAliveManager {
public:
    explicit KeepAliveManager(DialogUsageManager& dum, Millis answerTimeout = std::chrono::seconds(10));
    KeepAliveManager(const KeepAliveManager&) = delete;
    KeepAliveManager& operator=(const KeepAliveManager&) = delete;
    ~KeepAliveManager();

    void setHandler(KeepAliveHandler* handler) { mHandler = handler; }
    /// Starts (or, for a flow kept already, retunes) keep-alives over flow every interval;
    /// expectAnswer: the peer supports outbound (Require: outbound in its 2xx), so it
    /// answers each one.
    void add(const Tuple& flow, std::chrono::seconds interval, bool expectAnswer);
    void remove(const Tuple& flow);
    [[nodiscard]] std::size_t flowCount() const noexcept { return mFlows.size(); }
    [[nodiscard]] bool has(const Tuple& flow) const { return mFlows.count(keyOf(flow)) > 0; }

    /// From the layer: a keep-alive answer and a closed flow.
    void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped);
    void onFlowClosed(const Tuple& flow);

    /// Two tuples name the same flow: same peer and transport, and on streams the same
    /// connection.
    [[nodiscard]] static bool sameFlow(const Tuple& a, const Tuple& b) noexcept;

private:
    using Key = std::tuple<boost::asio::ip::address, std::uint16_t, TransportType, std::uint64_t>;
    struct Flow {
        Tuple tuple;
        std::chrono::seconds interval{0};
        bool expectAnswer = false;
        unsigned users = 0;
        std::uint64_t timer = 0;        // next keep-alive
        std::uint64_t deadline = 0;     // answer expected by then
        std::uint64_t generation = 0;   // drops sends answered after the flow was retuned
    };
    [[nodiscard]] static Key keyOf(const Tuple& flow);
    void schedule(Flow& flow);
    void sendNow(const Key& key);
    void failed(const Key& key);
    void stop(Flow& flow);

    DialogUsageManager& mDum;
    const Millis mAnswerTimeout;
    KeepAliveHandler* mHandler = nullptr;
    std::map<Key, Flow> mFlows;
    std::uint64_t mGeneration = 0;
};

} // namespace sip
