#include "pbx/b2bua/InviteOptions.hpp"

#include <strings.h>

#include <string>
#include <vector>

namespace VantPBX {

/// Forks leave without 100rel: an offer or answer in a reliable provisional answer would
/// have to reach the caller before the 2xx, which this call path does not relay yet.
void without100rel(sip::SipMessage& invite)
{
    for (const auto type : {sip::HeaderType::Supported, sip::HeaderType::Require}) {
        std::vector<sip::ParamValue> tags;
        (void)invite.all(type, tags);
        std::string kept;
        for (const auto& tag : tags)
            if (::strcasecmp(tag.value.c_str(), "100rel") != 0)
                kept += (kept.empty() ? "" : ", ") + tag.value;
        invite.remove(type);
        if (!kept.empty())
            invite.set(type, kept);
    }
}

} // namespace VantPBX
