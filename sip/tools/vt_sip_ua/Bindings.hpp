#pragma once
#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/Uri.hpp"

#include <string>
#include <vector>

namespace sip {

/// One registered contact and the address of record it is stored under.
struct Binding {
    std::string aor;
    ContactInstanceRecord record;
};

/// The bindings a request to `uri` reaches: those of its address of record, else those of
/// the same user registered under another host form (address or name, another port: a
/// peer that registered over UDP and is called over TCP or TLS).
/// Thread: any thread (the store guards itself).
[[nodiscard]] std::vector<Binding> bindingsFor(RegistrationStore& store, const Uri& uri);

} // namespace sip
