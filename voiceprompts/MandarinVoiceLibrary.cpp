// The mandarin library's prompts and rules, and the load and unload of its prompt table.
#include <exception>
#include <memory>

#include "voiceprompts/MandarinRules.hpp"
#include "voiceprompts/LibraryVoice.hpp"

namespace Vantrel::voiceprompts {
namespace {

const MandarinRules kRules;
std::unique_ptr<PromptTable> gPrompts;

// ELF constructor and destructor: the table exists from load to unload of the library.
// The host's current directory is left alone.
__attribute__((constructor)) void loadBuiltInPrompts() {
    try {
        gPrompts = std::make_unique<PromptTable>(mandarinClips());
    } catch (const std::exception&) {
        gPrompts.reset();  // no prompts rather than a host that dies while loading us
    }
}

__attribute__((destructor)) void unloadBuiltInPrompts() {
    gPrompts.reset();
}

}  // namespace

const PromptTable& libraryPrompts() {
    static const PromptTable kEmpty;
    return gPrompts ? *gPrompts : kEmpty;
}

const SentenceRules& libraryRules() {
    return kRules;
}

}  // namespace Vantrel::voiceprompts
