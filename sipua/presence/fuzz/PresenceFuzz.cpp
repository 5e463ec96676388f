#include "sipua/presence/PresenceDocument.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// A received presence body through the reader: whatever comes, an open answer comes with
// the entity of a document the stack's PIDF reader accepts, and the same text reads the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string entity;
    std::string note;
    std::string activity;
    const bool open = Vantrel::parsePresenceDocument(Vantrel::kPidfContentType, text, entity, note, activity);
    if (open && entity.empty())
        __builtin_trap();
    std::string entity2;
    std::string note2;
    std::string activity2;
    if (Vantrel::parsePresenceDocument(Vantrel::kPidfContentType, text, entity2, note2, activity2) != open ||
        entity2 != entity || note2 != note || activity2 != activity)
        __builtin_trap();
    return 0;
}
