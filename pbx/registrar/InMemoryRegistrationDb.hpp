#pragma once

#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/Uri.hpp"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace VantPBX {

class StatsCache;

/// The registrar's view of the dialog layer's registration store (the one store every
/// reader uses): a phone may register "sip:101@t1.test:5062" and be called as
/// "sip:101@t1.test", so look-ups visit the address of record, its variants on the ports
/// of the PBX's own transports and its portless variant (never the 5060 variant of a
/// portless address, nor the portless one of a 5060 address, which are the same).
/// Thread: any thread; mPortMutex guards the port set and is never held while the store
/// is called (each visit holds that address's record lock).
class InMemoryRegistrationDb {
public:
    explicit InMemoryRegistrationDb(sip::RegistrationStore& store) : mStore(store) {}

    [[nodiscard]] sip::RegistrationStore& store() noexcept { return mStore; }
    void setTransportEntry(std::uint16_t port);
    void removeTransportEntry(std::uint16_t port);

    [[nodiscard]] bool isRegisteredOnAnyPort(const sip::Uri& aor);
    /// Live bindings of the address of record and its port variants, each once.
    void getContacts(const sip::Uri& aor, sip::ContactList& out);
    void removeContactOnAllPorts(const sip::Uri& aor, const sip::ContactInstanceRecord& record);
    /// The canonical texts of the variants visited for the address of record, in order.
    [[nodiscard]] std::vector<std::string> variants(const sip::Uri& aor) const;

    /// Drops every lapsed binding and lets the statistics forget addresses of record that
    /// have no live binding left. Returns the number of bindings dropped.
    std::size_t purge(StatsCache* stats);

    /// After the SIP stack went (a restart of the runner): the bindings reached only over a
    /// connection of that stack are flagged sync, as if restored from the cache, so that
    /// call control leaves them out until their phones register again. Returns how many.
    std::size_t markConnectionsGone();

private:
    sip::RegistrationStore& mStore;
    mutable std::mutex mPortMutex;
    std::set<std::uint16_t> mPorts;   // guarded by mPortMutex
};

} // namespace VantPBX
