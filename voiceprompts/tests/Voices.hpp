#pragma once

#include <string>
#include <utility>
#include <vector>

#include "voiceprompts/PromptTable.hpp"
#include "voiceprompts/SentenceRules.hpp"

namespace Vantrel::voiceprompts::test {

/// The prompt tables built once per test process from the embedded clips, as the
/// libraries build them when loaded, and the rules of each language.
[[nodiscard]] const PromptTable& englishPrompts();
[[nodiscard]] const PromptTable& mandarinPrompts();
[[nodiscard]] const SentenceRules& englishRules();
[[nodiscard]] const SentenceRules& mandarinRules();

/// The table rows each library must carry (resource id, prompt name), written out from
/// the interface's list rather than read from prompts/*.tsv.
using Rows = std::vector<std::pair<int, std::string>>;
[[nodiscard]] Rows expectedEnglishRows();
[[nodiscard]] Rows expectedMandarinRows();

/// Sum of the clip lengths of the names the table holds.
[[nodiscard]] std::uint32_t bytesOf(const PromptTable& table, const PromptNames& names);

}  // namespace Vantrel::voiceprompts::test
