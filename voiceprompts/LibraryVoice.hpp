#pragma once

#include "voiceprompts/PromptTable.hpp"
#include "voiceprompts/SentenceRules.hpp"

namespace Vantrel::voiceprompts {

/// The prompt table and the rules of the library these exports are linked into; each
/// shared library defines both. The table is filled by the library's ELF constructor.
[[nodiscard]] const PromptTable& libraryPrompts();
[[nodiscard]] const SentenceRules& libraryRules();

}  // namespace Vantrel::voiceprompts
