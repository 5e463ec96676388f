#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Small text functions of the receptionist server. Thread: any thread (stateless).
namespace Vantrel::receptionist {

/// Splits `text` at every `separator`, looking at no more than `limit` characters: every
/// separator ends a piece (possibly empty), the rest is the last piece. A limit of 0
/// gives nothing; the empty text gives one empty piece.
[[nodiscard]] std::vector<std::string> splitText(std::string_view text, char separator, std::size_t limit);

/// Escapes the bytes 0x80 and above as %XX (upper-case) and a space as %20; every other
/// byte, reserved characters too, is copied as it is.
[[nodiscard]] std::string urlEncode(std::string_view text);

/// A new random GUID as 36 upper-case characters in the 8-4-4-4-12 form.
[[nodiscard]] std::string makeGuid();

/// The action code of a key or time-out action name; 0 for any name not known.
[[nodiscard]] std::int32_t parseKeyActionName(std::string_view name);
/// The name written for an action code: 1 to 6 their own, 7 "CONNECT_TO_CALL_QUEUE"
/// (older files hold it), anything else "NO_THING".
[[nodiscard]] const char* keyActionName(std::int32_t code);

/// The disk name of a new greeting: a GUID followed by the part of `prompt` from its
/// first "." on (nothing when it has no ".").
[[nodiscard]] std::string promptDiskName(const std::string& prompt);

} // namespace Vantrel::receptionist

namespace Vantrel::receptionist {

/// True when `name` is one plain path component: not empty, not "." or "..", no "/" or
/// "\" and no NUL, so that it stays inside the folder it is joined to.
[[nodiscard]] bool isPlainFileName(std::string_view name);

} // namespace Vantrel::receptionist

namespace Vantrel::receptionist {

/// Escapes `text` for one query value: letters, digits and "-._~" stay, every other byte
/// becomes %XX (upper-case), so a value cannot add or change parameters.
[[nodiscard]] std::string urlEncodeValue(std::string_view text);

} // namespace Vantrel::receptionist
