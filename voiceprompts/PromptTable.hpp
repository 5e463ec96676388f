#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "voiceprompts/EmbeddedClip.hpp"
#include "voiceprompts/PcmClip.hpp"

namespace Vantrel::voiceprompts {

/// The built-in prompts of one library: prompt name (exact, case-sensitive) to its
/// 8 kHz clip. Filled once from the embedded WAVE files when the library is loaded;
/// a clip that fails to load is left out silently; the first of two equal names stays.
/// Thread: filled by the loader, read-only afterwards from any thread.
class PromptTable {
public:
    PromptTable() = default;
    explicit PromptTable(std::span<const EmbeddedClip> clips);

    /// The clip of name, or null when the table has none.
    [[nodiscard]] const PcmClip* find(std::string_view name) const;
    [[nodiscard]] std::size_t size() const { return mClips.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, PcmClip, Hash, std::equal_to<>> mClips;
};

}  // namespace Vantrel::voiceprompts
