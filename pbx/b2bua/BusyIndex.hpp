#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace VantPBX {

/// The addresses of record the held calls may name (their caller, their forks, the fork
/// that answered), each with the calls that noted it and how many times: the busy check
/// asks only those calls whether they name it, instead of walking every held call.
/// A call notes an AOR as soon as it may name it and lets go of it when it ends, so an
/// entry can outlive a fork but never misses one; whether the call names the AOR right
/// now stays the call's own answer (B2BSession::names).
/// Thread: dialog layer only, like the B2BUA's table of held calls.
class BusyIndex {
public:
    struct Entry {
        std::int64_t callNumber;
        std::uint32_t notes;   // the notes of this call's sessions (a replaced leg's keeps the number)
    };

    void add(const std::string& aor, std::int64_t callNumber);
    /// Takes back one `add`; an AOR with no call left leaves the index.
    void remove(const std::string& aor, std::int64_t callNumber);
    /// The calls that noted `aor`, each once; empty when none did.
    [[nodiscard]] std::span<const Entry> callsNoting(const std::string& aor) const;
    [[nodiscard]] std::size_t aorCount() const noexcept { return mCalls.size(); }

private:
    std::unordered_map<std::string, std::vector<Entry>> mCalls;
};

} // namespace VantPBX
