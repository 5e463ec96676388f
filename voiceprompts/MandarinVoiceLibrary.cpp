// The mandarin library's prompts and rules, and the load and unload of its prompt table.
#include <exception>

#include "voiceprompts/MandarinRules.hpp"
#include "voiceprompts/LibraryVoice.hpp"

namespace Vantrel::voiceprompts {
namespace {

const MandarinRules kRules;
// Owned by the ELF constructor and destructor alone: the table exists from load to
// unload of the library. (A static smart pointer would be destroyed a second time by
// its own exit handler when the host ends without unloading the library.) The host's
// current directory is left alone.
PromptTable* gPrompts = nullptr;

__attribute__((constructor)) void loadBuiltInPrompts() {
    try {
        gPrompts = new PromptTable(mandarinClips());
    } catch (const std::exception&) {
        gPrompts = nullptr;  // no prompts rather than a host that dies while loading us
    }
}

__attribute__((destructor)) void unloadBuiltInPrompts() {
    delete gPrompts;
    gPrompts = nullptr;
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
