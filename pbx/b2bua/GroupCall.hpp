#pragma once

#include "pbx/b2bua/B2BUA.hpp"

namespace VantPBX {

/// What one routed call keeps between its hunts: a ring group's next members, an
/// extension's busy or no-answer forward. Thread: dialog thread, shared by the call's
/// hunt callbacks.
struct B2BUA::GroupCall {
    TargetList list{TargetList::Kind::Call};
    sip::NameAddr caller;
    sip::Uri groupUri;
    bool hasOffer = false;
    sip::SdpContents offer;   // the caller's, rewritten once: every fork shares its allocation
    std::shared_ptr<sip::UserProfile> profile;
    int budget = 0;
};

} // namespace VantPBX
