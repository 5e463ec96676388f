#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace Vantrel::records {

/// A reference to one member of a record, of any of the types records use.
using FieldRef = std::variant<bool*, std::uint16_t*, std::int32_t*, std::uint32_t*, std::int64_t*, std::string*>;

/// How booleans are written: "TRUE"/"FALSE" in table `setting`, "1"/"0" in the cache.
enum class BoolForm { Word, Digit };

/// Reads a member from its text: a boolean is true exactly for "TRUE" (Word) or "1"
/// (Digit); a number must be a decimal number of the member's type, blanks around it
/// allowed; a text is taken unchanged. False (member untouched) when a number is not
/// readable.
[[nodiscard]] bool readField(std::string_view text, FieldRef ref, BoolForm form);

[[nodiscard]] std::string writeField(FieldRef ref, BoolForm form);

}  // namespace Vantrel::records
