#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sip {

/// One binding of an address of record (RFC 3261 section 10.3), with what outbound
/// (RFC 5626) and Path (RFC 3327) need to reach it again.
struct ContactInstanceRecord {
    NameAddr contact;               // as registered, without the expires parameter
    SteadyTime regExpires{};        // when the binding lapses (layer's clock)
    SteadyTime lastUpdated{};
    std::string callId;
    std::uint32_t cseq = 0;
    std::string instance;           // +sip.instance
    std::uint32_t regId = 0;        // reg-id, 0: none
    std::vector<NameAddr> path;     // Path headers of the REGISTER
    Tuple receivedFrom;             // the flow the REGISTER came over
    std::string userAgent;
    bool removed = false;           // lingering after removal (sync only)
    bool outbound = false;          // registered with outbound: reachable only over receivedFrom

    /// Requests to this binding must leave over receivedFrom (RFC 5626 section 5.3; a
    /// WebSocket client, RFC 7118 section 5, can be reached no other way).
    [[nodiscard]] bool reachedOverFlow() const noexcept
    {
        return receivedFrom.port != 0 &&
               (outbound || receivedFrom.transport == TransportType::Ws || receivedFrom.transport == TransportType::Wss);
    }
};
using ContactList = std::vector<ContactInstanceRecord>;

/// The registrar's bindings by address of record (9.104's store). Updates run on the
/// dialog layer's thread; readers (call routing, synchronisers) may read from any
/// thread. Observers hear of every change of an AOR after the store has it, outside
/// the lock. Bounded: at most maxBindingsPerAor per AOR (updateContact says Full).
/// Thread: any thread (guarded by mMutex); observers are called on the updating thread.
class RegistrationStore {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        /// The AOR's bindings after a change (empty: the AOR is gone).
        virtual void onAorModified(const std::string& aor, const ContactList& contacts) = 0;
    };
    enum class UpdateStatus : unsigned char { Inserted, Updated, Full };

    explicit RegistrationStore(const Clock& clock, std::size_t maxBindingsPerAor = 32)
        : mClock(clock), mMaxBindings(maxBindingsPerAor)
    {
    }

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

    /// Inserts or replaces the binding of the same contact URI (or the same instance
    /// and reg-id, RFC 5626 section 6).
    [[nodiscard]] UpdateStatus updateContact(const std::string& aor, const ContactInstanceRecord& record);
    void removeContact(const std::string& aor, const ContactInstanceRecord& record);
    void removeAor(const std::string& aor);
    /// Live bindings (lapsed ones are dropped on the way).
    [[nodiscard]] ContactList getContacts(const std::string& aor);
    [[nodiscard]] bool aorIsRegistered(const std::string& aor);
    [[nodiscard]] std::vector<std::string> getAors();
    /// Tells the observers of the AOR's state (after a batch of changes).
    void notify(const std::string& aor);

    [[nodiscard]] static bool sameBinding(const ContactInstanceRecord& a, const ContactInstanceRecord& b);

private:
    [[nodiscard]] ContactList liveLocked(const std::string& aor);

    const Clock& mClock;
    const std::size_t mMaxBindings;
    std::mutex mMutex;
    std::map<std::string, ContactList> mAors;
    std::vector<Observer*> mObservers;
};

} // namespace sip
