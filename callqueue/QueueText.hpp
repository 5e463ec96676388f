#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::callqueue {

/// Error codes of the management replies, each with its one text.
inline constexpr std::uint32_t kErrParameter = 1040001;
inline constexpr std::uint32_t kErrPermission = 1043001;
inline constexpr std::uint32_t kErrExists = 1044001;
inline constexpr std::uint32_t kErrExtension = 7044001;
/// A change that could not be stored, so it was not made.
inline constexpr std::uint32_t kErrInternal = 1050001;

/// {"err_code":<code>,"msg":"<text>"} for the five codes above; empty for any other.
[[nodiscard]] std::string makeErrorText(std::uint32_t code);

/// A new random GUID as 36 upper-case hexadecimal characters in the 8-4-4-4-12 form.
[[nodiscard]] std::string makeGuidText();
/// The name a prompt file is stored under: a new GUID followed by the given name from
/// its first "." on (nothing more when it has none), so a file name from outside never
/// names a path.
[[nodiscard]] std::string makeDiskName(std::string_view fileName);

/// Ring strategy names 1..5; 0 for any other text (compared exactly).
[[nodiscard]] std::int32_t ringStrategyFromText(std::string_view text);
/// The name of strategy 1..5, else empty.
[[nodiscard]] std::string ringStrategyText(std::int32_t value);
/// No-answer action names 1..8; 0 for any other text (compared exactly).
[[nodiscard]] std::int32_t noAnswerActionFromText(std::string_view text);
/// The name of action 1..8, else empty.
[[nodiscard]] std::string noAnswerActionText(std::int32_t value);

/// Appends, in speaking order, the prompt files of `folder` that speak `number`:
/// 0 to 20 and the round tens by their own file, 21 to 99 as "<tens>+.wav" then the
/// units; from 100 up the hundreds digit(s), "hundred.wav", then the rest as below 100.
/// Thread: any thread.
void appendNumberPrompts(std::deque<std::string>& playlist, std::uint32_t number,
                         const std::string& folder = "../data/callqueue/");

/// Splits at every "@" the first `length` characters of `text` (fewer when it is
/// shorter); the part after the last sign is always there, even empty. Nothing for a
/// null text or a length of 0.
[[nodiscard]] std::vector<std::string> splitAtSign(const char* text, std::uint32_t length);

} // namespace Vantrel::callqueue
