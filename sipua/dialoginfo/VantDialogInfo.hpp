#pragma once

#include "sip/message/PresenceContents.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

/// The last known dialogs of one watched entity (busy-lamp field): the version of the
/// last document accepted for it and its dialogs not yet terminated, oldest update first.
/// Dialogs are told apart by their id, compared without regard to case.
/// Thread: plain value type, held in the BLF table under the call manager's lock.
class VantDialogInfo {
public:
    VantDialogInfo() = default;
    VantDialogInfo(const VantDialogInfo&) = default;
    VantDialogInfo& operator=(const VantDialogInfo&) = default;
    virtual ~VantDialogInfo();

    /// Unsigned as in the document (RFC 4235 section 4.1), so that the next version after
    /// the highest one is 0 and not an overflow.
    std::uint32_t version = 0;
    std::string entity;
    std::vector<sip::DialogInfoDialog> dialogs;
};

} // namespace Vantrel
