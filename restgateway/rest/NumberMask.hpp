#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class DAO;

/// Number masks of inbound rules and the check that keeps masks of rules on
/// shared trunks apart across tenants.
///
/// Forms: a catch-all is one or more "*" and nothing else; a range holds one
/// "-" between two runs of at most 18 decimal digits (an empty side reads as
/// 0); any other text is a single mask of letters, digits, "_", "+", "#", "(",
/// ")" and "*", where "*" stands for a run (possibly empty) of the class
/// [A-Za-z0-9_()*] and every other character stands for itself.
///
/// Matching is a set-of-positions walk over the text (no backtracking, no
/// regular expression built from input); a range is compared with a "*" mask
/// by a walk over the digit positions of its bounds, never number by number.
/// Thread: pure functions, any thread; isNumberMaskAvailable reads through the
/// data-access object, which locks for itself.

/// Longest decimal side of a range: every such number fits 64 bits.
inline constexpr std::size_t kMaxRangeDigits = 18;

enum class NumberMaskForm { CatchAll, Range, Single };

/// A mask as the comparison reads it.
struct ParsedNumberMask {
    NumberMaskForm form = NumberMaskForm::Single;
    std::string text;
    /// Range bounds, low <= high.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    /// False for a stored range that does not read as two sides of digits.
    bool readable = true;
};

/// True when the routes may store the mask: not empty, not both "*" and "-",
/// a range of exactly two digit sides of at most 18 digits, or a single mask
/// of the characters above.
[[nodiscard]] bool isValidNumberMask(std::string_view mask);

/// Reads any text, stored ones included (an unreadable range is marked so).
[[nodiscard]] ParsedNumberMask parseNumberMask(std::string_view mask);

/// Whole-text match of `text` against the single mask `mask`.
[[nodiscard]] bool numberMaskMatches(std::string_view mask, std::string_view text);

/// True when some integer of [low, high], written in decimal without leading
/// zeros, matches the single mask.
[[nodiscard]] bool rangeMeetsMask(std::uint64_t low, std::uint64_t high, std::string_view mask);

/// True when a new mask collides with a stored one (an unreadable range
/// collides with everything, so that a bad stored row blocks rather than lets through).
[[nodiscard]] bool numberMasksCollide(const ParsedNumberMask& stored, const ParsedNumberMask& fresh);

/// One stored rule as the check sees it.
struct StoredMask {
    std::string tenant;
    std::string ruleName;
    std::string mask;
};

/// The decision over a gathered list: true when `mask` may be stored beside
/// every rule but the caller's own rule `ownName` of `ownTenant` (empty name
/// for a new rule). A rule of the same name in another tenant is compared like
/// any other. A catch-all is available only while the own rule is the only one.
[[nodiscard]] bool isNumberMaskAvailableAmong(const std::vector<StoredMask>& rules, const std::string& mask,
                                              const std::string& ownTenant, const std::string& ownName);

/// The inbound rules of every tenant in one database read; false when it fails.
[[nodiscard]] bool gatherInboundMasks(DAO& dao, std::vector<StoredMask>& out);

/// Gathers and decides; a read that fails counts as a collision (false).
[[nodiscard]] bool isNumberMaskAvailable(DAO& dao, const std::string& mask, const std::string& ownTenant,
                                         const std::string& ownName);

/// The one lock of the process held across a number-mask check and the write
/// it allows (inbound rule create, update and import), so that two requests of
/// any of these kinds cannot both take the same number.
[[nodiscard]] std::mutex& numberMaskLock();

} // namespace Vantrel
