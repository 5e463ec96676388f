#pragma once

#include "pbx/b2bua/BestFailure.hpp"
#include "sip/dum/Handle.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VantPBX {

enum class RecordKind : std::int32_t;

/// The message/sipfrag body (RFC 3420) of a transfer progress NOTIFY: one status line.
inline constexpr std::string_view kSipfragType = "message/sipfrag;version=2.0";
[[nodiscard]] std::string sipfragStatusLine(int status, std::string_view reason);

/// One transfer in progress on a call: who asked for it, where its progress goes and the
/// forks ringing the target. Thread: dialog layer, owned by its B2BSession.
struct CallTransfer {
    const sip::AppDialogSet* transferor = nullptr;   // compared only; the leg may be gone
    bool transferorWasCaller = false;
    bool transferorGone = false;                     // hung up while the target rang
    sip::ServerSubscriptionHandle progress;          // invalid for Refer-Sub: false
    std::vector<sip::AppDialogSetHandle> forks;
    std::size_t failed = 0;
    BestFailure best;
    bool provisionalTold = false;
    std::uint32_t id = 0;                            // tells a stale ring timer from this one
    std::shared_ptr<void> trunkSlot;                 // a target over a trunk: its place in the count
    // A target over a trunk: what the call's record becomes once the target answers (the
    // record kind and the direction update); a transfer that fails leaves the record as it was.
    std::optional<RecordKind> trunkKind;
    std::function<void()> trunkReached;
};

} // namespace VantPBX

namespace VantPBX {

/// Tells the transferor `status` on the REFER's subscription, when there is one still
/// open: a progress NOTIFY, or with `final` the last one (reason "noresource").
void notifyTransfer(const sip::ServerSubscriptionHandle& progress, int status, std::string_view reason, bool final);

} // namespace VantPBX
