#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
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
    bool removed = false;           // lingering after removal (a store with a linger time)
    bool syncContact = false;       // restored from a synchroniser's cache, not from a REGISTER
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

/// The registrar's bindings by address of record. Updates run on the
/// dialog layer's thread; readers (call routing, synchronisers, a restore at start) may
/// use it from any thread. A read-modify-write of one AOR (a REGISTER, a restore) holds
/// that AOR's record lock (lockRecord/unlockRecord, or RecordLock), which other writers
/// of the same AOR wait for; the store's own mutex is held only inside each call.
/// Observers hear of every change of an AOR after the store has it, outside the mutex,
/// in one of two modes: AllChanges, or LocalChanges, which leaves out changes of
/// bindings carrying the sync flag (restored from a synchroniser's cache, so that it is
/// not told its own data back). With a linger time a removed binding stays, flagged
/// removed and no longer live, for that long so that synchronisers see the removal;
/// purge() drops lapsed and lingered-out bindings. Reads give live bindings only (a
/// lapsed binding is no binding, RFC 3261 section 10.3). Bounded: at most
/// maxBindingsPerAor live bindings per AOR (updateContact says Full).
/// Thread: any thread (guarded by mMutex; record locks by mRecordFree); observers are
/// called on the changing thread.
class RegistrationStore {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        /// The AOR's live bindings after a change (empty: the AOR is gone).
        virtual void onAorModified(const std::string& aor, const ContactList& contacts) = 0;
    };
    enum class ObserverMode : unsigned char { AllChanges, LocalChanges };
    enum class UpdateStatus : unsigned char { Inserted, Updated, Full };

    explicit RegistrationStore(const Clock& clock, std::size_t maxBindingsPerAor = 32,
                               std::chrono::seconds linger = std::chrono::seconds(0))
        : mClock(clock), mMaxBindings(maxBindingsPerAor), mLinger(linger)
    {
    }

    void addObserver(Observer* observer, ObserverMode mode = ObserverMode::AllChanges);
    void removeObserver(Observer* observer);

    /// Waits until no other holder has the AOR's record, then holds it.
    void lockRecord(const std::string& aor);
    void unlockRecord(const std::string& aor);
    /// Holds one AOR's record for a scope.
    class RecordLock {
    public:
        RecordLock(RegistrationStore& store, std::string aor) : mStore(&store), mAor(std::move(aor))
        {
            mStore->lockRecord(mAor);
        }
        ~RecordLock() { unlock(); }
        RecordLock(const RecordLock&) = delete;
        RecordLock& operator=(const RecordLock&) = delete;
        void unlock()
        {
            if (mStore)
                mStore->unlockRecord(mAor);
            mStore = nullptr;
        }

    private:
        RegistrationStore* mStore;
        std::string mAor;
    };

    /// Inserts or replaces the binding of the same contact URI (or the same instance
    /// and reg-id, RFC 5626 section 6); a lingering removed one comes back as Inserted.
    [[nodiscard]] UpdateStatus updateContact(const std::string& aor, const ContactInstanceRecord& record);
    void removeContact(const std::string& aor, const ContactInstanceRecord& record);
    void removeAor(const std::string& aor);
    /// Live bindings (lapsed ones are dropped on the way unless they linger).
    [[nodiscard]] ContactList getContacts(const std::string& aor);
    /// Calls `visit` with each live binding of the AOR, under the store's lock and without
    /// a copy; `visit` must not call back into the store.
    template <class F>
    void forEachContact(const std::string& aor, F&& visit)
    {
        std::lock_guard lock(mMutex);
        const auto it = mAors.find(aor);
        if (it == mAors.end())
            return;
        const auto now = mClock.now();
        for (const auto& record : it->second)
            if (!record.removed && keptLocked(record, now))
                visit(record);
    }
    /// Removed bindings still lingering (for synchronisers).
    [[nodiscard]] ContactList getRemovedContacts(const std::string& aor);
    [[nodiscard]] bool aorIsRegistered(const std::string& aor);
    [[nodiscard]] std::vector<std::string> getAors();
    /// Tells the observers of the AOR's state (after a batch of changes); fromSync: the
    /// change came from bindings carrying the sync flag (LocalChanges observers are not told).
    void notify(const std::string& aor, bool fromSync = false);
    /// Merges bindings restored from a synchroniser's cache (each gets the sync flag)
    /// under the AOR's record lock: stored when the AOR has no equal binding, or when the
    /// equal one was updated earlier than the restored one; then tells the observers.
    /// Returns how many were stored.
    std::size_t restoreAor(const std::string& aor, ContactList restored);
    /// Drops lapsed bindings and removed ones that lingered long enough, telling the
    /// observers of each AOR that changed. Returns how many bindings went.
    std::size_t purge();

    [[nodiscard]] static bool sameBinding(const ContactInstanceRecord& a, const ContactInstanceRecord& b);

private:
    [[nodiscard]] ContactList liveLocked(const std::string& aor);
    [[nodiscard]] bool keptLocked(const ContactInstanceRecord& record, SteadyTime now) const;

    const Clock& mClock;
    const std::size_t mMaxBindings;
    const std::chrono::seconds mLinger;
    std::mutex mMutex;
    std::condition_variable mRecordFree;
    // Open-addressed: each REGISTER locks its record and reads and writes its AOR, and a
    // tree of thousands of AORs cost each of those a string comparison per level.
    absl::flat_hash_set<std::string> mLockedRecords;
    absl::flat_hash_map<std::string, ContactList> mAors;
    std::vector<std::pair<Observer*, ObserverMode>> mObservers;
};

} // namespace sip
