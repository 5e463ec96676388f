#pragma once

#include "dataaccess/records/CdrRecords.hpp"
#include "dataaccess/records/ExtensionRecord.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// The text form of one list page as the page cache keeps it: the page count, then
/// each row's listed fields. Texts carry their length, so any byte may appear in them;
/// numbers round-trip exactly. decode* answers false (and leaves the outputs
/// unspecified) for text that is not such a page.
/// Thread: stateless.
[[nodiscard]] std::string encodeCallLogPage(std::uint32_t pageCount, const std::vector<CdrDetailRecord>& rows);
[[nodiscard]] bool decodeCallLogPage(std::string_view text, std::uint32_t& pageCount,
                                     std::vector<CdrDetailRecord>& rows);
[[nodiscard]] std::string encodeExtensionPage(std::uint32_t pageCount, int sort,
                                            const std::vector<ExtensionSummary>& rows);
[[nodiscard]] bool decodeExtensionPage(std::string_view text, std::uint32_t& pageCount, int& sort,
                                       std::vector<ExtensionSummary>& rows);

/// A page as a client writes it (its rows' text), with the row and page counts it shows.
struct RenderedPage {
    std::uint32_t rows = 0;
    std::uint32_t pageCount = 0;
    std::string text;
};
[[nodiscard]] std::string encodeRenderedPage(const RenderedPage& page);
[[nodiscard]] bool decodeRenderedPage(std::string_view text, RenderedPage& page);

} // namespace Vantrel
