#include "voiceprompts/PromptTable.hpp"

#include "voiceprompts/WaveReader.hpp"

namespace Vantrel::voiceprompts {

PromptTable::PromptTable(std::span<const EmbeddedClip> clips) {
    for (const EmbeddedClip& clip : clips) {
        if (clip.name == nullptr || mClips.contains(std::string_view(clip.name))) {
            continue;
        }
        PcmClip pcm;
        if (WaveReader::load({clip.wave, clip.size}, pcm) == WaveResult::Ok && pcm.size() > 0) {
            mClips.emplace(clip.name, std::move(pcm));
        }
    }
}

const PcmClip* PromptTable::find(std::string_view name) const {
    const auto it = mClips.find(name);
    return it == mClips.end() ? nullptr : &it->second;
}

}  // namespace Vantrel::voiceprompts
