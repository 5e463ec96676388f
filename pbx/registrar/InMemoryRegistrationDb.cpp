/*
 * Answers registration questions for an address whose binding may be stored under another port.
 * Look-ups and removals expand the address into its variant texts and visit the store once for
 * each, so a result is no single snapshot across variants. The purge and the connection sweep
 * instead walk the store's whole address list, and the purge comes back to the variant look-up to
 * decide what is really gone.
 */
#include "pbx/registrar/InMemoryRegistrationDb.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "sip/transport/Tuple.hpp"

#include <algorithm>

namespace VantPBX {

void InMemoryRegistrationDb::setTransportEntry(std::uint16_t port)
{
    std::lock_guard lock(mPortMutex);
    mPorts.insert(port);
}

// The set holds a port once however often it was added, so a single removal takes it out.
void InMemoryRegistrationDb::removeTransportEntry(std::uint16_t port)
{
    std::lock_guard lock(mPortMutex);
    mPorts.erase(port);
}

std::vector<std::string> InMemoryRegistrationDb::variants(const sip::Uri& aor) const
{
    std::set<std::uint16_t> ports;
    {
        std::lock_guard lock(mPortMutex);
        ports = mPorts;
    }
    std::vector<std::string> out{aor.aor()};
    // Keeps the order of insertion, with the address's own text first; different ports may still
    // yield the same canonical text.
    const auto addOnce = [&out](const std::string& text) {
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(text);
    };
    for (const std::uint16_t port : ports) {
        if (port == aor.port || (port == 5060 && aor.port == 0))
            continue;
        sip::Uri variant = aor;
        variant.port = port;
        addOnce(variant.aor());
    }
    if (aor.port != 0 && aor.port != 5060) {
        sip::Uri portless = aor;
        portless.port = 0;
        addOnce(portless.aor());
    }
    return out;
}

bool InMemoryRegistrationDb::isRegisteredOnAnyPort(const sip::Uri& aor)
{
    for (const auto& text : variants(aor))
        if (mStore.aorIsRegistered(text))
            return true;
    return false;
}

void InMemoryRegistrationDb::getContacts(const sip::Uri& aor, sip::ContactList& out)
{
    out.clear();
    for (const auto& text : variants(aor)) {
        sip::RegistrationStore::RecordLock lock(mStore, text);
        // A binding found under two variants is kept from the earlier one, so the address as given
        // takes precedence.
        for (auto& record : mStore.getContacts(text)) {
            const bool seen = std::any_of(out.begin(), out.end(), [&](const sip::ContactInstanceRecord& r) {
                return sip::RegistrationStore::sameBinding(r, record);
            });
            if (!seen)
                out.push_back(std::move(record));
        }
    }
}

void InMemoryRegistrationDb::removeContactOnAllPorts(const sip::Uri& aor, const sip::ContactInstanceRecord& record)
{
    for (const auto& text : variants(aor)) {
        {
            sip::RegistrationStore::RecordLock lock(mStore, text);
            mStore.removeContact(text, record);
        }
        // Runs after the record lock has ended, and for each variant, even one that held no such
        // binding.
        mStore.notify(text, record.syncContact);
    }
}

std::size_t InMemoryRegistrationDb::purge(StatsCache* stats)
{
    // Listed before the purge, because an address that loses its last binding may no longer be
    // listed afterwards.
    const auto before = mStore.getAors();
    const std::size_t dropped = mStore.purge();
    if (stats != nullptr && dropped != 0) {
        std::vector<sip::Uri> gone;
        for (const auto& aor : before) {
            const sip::Uri uri = sip::Uri::fromString(aor);
            if (!uri.empty() && !isRegisteredOnAnyPort(uri))
                gone.push_back(uri);
        }
        stats->removeRegistrations(gone);
    }
    return dropped;
}

std::size_t InMemoryRegistrationDb::markConnectionsGone()
{
    std::size_t marked = 0;
    for (const auto& aor : mStore.getAors()) {
        bool changed = false;
        {
            sip::RegistrationStore::RecordLock lock(mStore, aor);
            for (auto& record : mStore.getContacts(aor)) {
                // Bindings over UDP and those not tied to a flow stay callable. Those already
                // flagged are skipped, so a second run does not count them again.
                if (record.syncContact || !record.reachedOverFlow() || !sip::isReliable(record.receivedFrom.transport))
                    continue;
                // Flagged as one restored from the cache is: the same connection number
                // names another connection in the next stack.
                record.syncContact = true;
                (void)mStore.updateContact(aor, record);
                changed = true;
                ++marked;
            }
        }
        // One notice per address however many of its bindings changed, sent once the record lock
        // is released.
        if (changed)
            mStore.notify(aor, true);
    }
    return marked;
}

} // namespace VantPBX
