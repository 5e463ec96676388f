// Feeds arbitrary bytes to the WAVE reader as CreateSentence would after reading a file:
// the chunk walk, the header rules, the mix-down and the conversion to 8000 Hz.
#include <cstddef>
#include <cstdint>

#include "voiceprompts/WaveReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Vantrel::voiceprompts::PcmClip clip;
    const auto result = Vantrel::voiceprompts::WaveReader::load({data, size}, clip);
    if (result != Vantrel::voiceprompts::WaveResult::Ok && clip.size() != 0) {
        __builtin_trap();  // a refused file must leave nothing behind
    }
    return 0;
}
