#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// application/simple-message-summary (RFC 3842): the message-waiting indication body
/// of "message-summary" NOTIFYs. Thread: plain value type.
class MessageSummaryContents {
public:
    struct Count {
        std::string messageClass;        // "Voice-Message", "Fax-Message", ...
        std::uint32_t newCount = 0;
        std::uint32_t oldCount = 0;
        std::uint32_t newUrgent = 0;
        std::uint32_t oldUrgent = 0;
        bool hasUrgent = false;
    };

    bool waiting = false;
    std::string account;                 // Message-Account, may be empty
    std::vector<Count> counts;
    std::vector<std::pair<std::string, std::string>> extraHeaders;   // lines after the summary

    /// False when "Messages-Waiting" is missing or not yes/no, or a count line is malformed.
    [[nodiscard]] static bool parse(std::string_view text, MessageSummaryContents& out);
    [[nodiscard]] std::string encode() const;
};

} // namespace sip
