#pragma once

#include <string>
#include <utility>
#include <vector>

#include "voiceprompts/PromptTable.hpp"

namespace Vantrel::voiceprompts::test {

/// The prompt tables built once per test process from the embedded clips, as the
/// libraries build them when loaded.
[[nodiscard]] const PromptTable& englishPrompts();
[[nodiscard]] const PromptTable& mandarinPrompts();

/// The table rows each library must carry (resource id, prompt name), written out from
/// the interface's list rather than read from prompts/*.tsv.
using Rows = std::vector<std::pair<int, std::string>>;
[[nodiscard]] Rows expectedEnglishRows();
[[nodiscard]] Rows expectedMandarinRows();

}  // namespace Vantrel::voiceprompts::test
