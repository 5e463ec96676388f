#pragma once

#include "common/records/PbxSettings.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vantrel {

/// The three groups of `setting` keys that a store writes separately.
enum class SettingsGroup : int { System = 0, PagingIntercom = 1, BlfPickup = 2 };

/// Results of reading the settings from their text form; the values agree with the
/// data-access codes (100 a key without a row, 101 a value that cannot be read).
enum class [[nodiscard]] SettingsTextResult : int { Ok = 0, MissingKey = 100, BadValue = 101 };

[[nodiscard]] std::string_view toString(SettingsTextResult result);

/// All 46 keys of table `setting`, in the order in which they are read and written.
[[nodiscard]] const std::vector<std::pair<std::string_view, SettingsGroup>>& settingKeys();

using SettingRows = std::map<std::string, std::string, std::less<>>;

/// Fills every member from its row, in key order: a boolean is true exactly for
/// "TRUE"; a number must be a decimal number of the member's type (blanks around it
/// are allowed); a text is taken unchanged. Stops at the first key without a row
/// (MissingKey) or with a value that is not a number of the member's type (BadValue),
/// the members before it already filled; failedKey names that key.
SettingsTextResult settingsFromRows(const SettingRows& rows, PbxSettings& out, std::string* failedKey = nullptr);

/// The rows a store writes: every key of each group whose flag is set, in key order;
/// booleans "TRUE"/"FALSE", numbers in decimal, texts unchanged. Empty with no flag.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> settingsRowsToStore(const PbxSettings& settings);

/// Every key with its text, whatever the flags.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> settingsAllRows(const PbxSettings& settings);

/// One key's text, or nothing for a name that is not a key.
[[nodiscard]] std::optional<std::string> settingText(const PbxSettings& settings, std::string_view key);

}  // namespace Vantrel
