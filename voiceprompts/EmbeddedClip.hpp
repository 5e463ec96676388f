#pragma once

#include <cstddef>
#include <span>

namespace Vantrel::voiceprompts {

/// One prompt compiled into a library: its resource id, its prompt name and the
/// complete RIFF/WAVE file. The tables are generated at build time from prompts/*.tsv.
struct EmbeddedClip {
    int id;
    const char* name;
    const unsigned char* wave;
    std::size_t size;
};

/// The generated tables of the two languages (each in its own static library).
[[nodiscard]] std::span<const EmbeddedClip> englishClips();
[[nodiscard]] std::span<const EmbeddedClip> mandarinClips();

}  // namespace Vantrel::voiceprompts
