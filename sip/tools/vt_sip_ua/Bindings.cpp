#include "sip/tools/vt_sip_ua/Bindings.hpp"

namespace sip {

std::vector<Binding> bindingsFor(RegistrationStore& store, const Uri& uri)
{
    std::vector<Binding> found;
    const std::string aor = uri.aor();
    for (auto& record : store.getContacts(aor))
        found.push_back(Binding{aor, std::move(record)});
    if (!found.empty())
        return found;
    for (const auto& other : store.getAors()) {
        Uri registered;
        if (Uri::parse(other, registered) && registered.user == uri.user)
            for (auto& record : store.getContacts(other))
                found.push_back(Binding{other, std::move(record)});
    }
    return found;
}

} // namespace sip
