#include "sip/message/MessageSummaryContents.hpp"

#include "sip/util/Text.hpp"

namespace sip {
namespace {

bool readCount(std::string_view& s, std::uint32_t& out)
{
    s = trim(s);
    std::size_t end = 0;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9')
        ++end;
    std::uint64_t value = 0;
    if (!parseUnsigned(s.substr(0, end), 0xffffffffu, value))
        return false;
    out = static_cast<std::uint32_t>(value);
    s.remove_prefix(end);
    return true;
}

bool expectChar(std::string_view& s, char c)
{
    s = trim(s);
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

} // namespace

bool MessageSummaryContents::parse(std::string_view text, MessageSummaryContents& out)
{
    out = MessageSummaryContents();
    bool sawWaiting = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "Messages-Waiting")) {
            if (!iequals(value, "yes") && !iequals(value, "no"))
                return false;
            out.waiting = iequals(value, "yes");
            sawWaiting = true;
        } else if (iequals(name, "Message-Account")) {
            out.account.assign(value);
        } else if (name.size() > 8 && iequals(name.substr(name.size() - 8), "-Message")) {
            // new/old [(new-urgent/old-urgent)]
            Count count;
            count.messageClass.assign(name);
            if (!readCount(value, count.newCount) || !expectChar(value, '/') || !readCount(value, count.oldCount))
                return false;
            value = trim(value);
            if (!value.empty()) {
                if (!expectChar(value, '(') || !readCount(value, count.newUrgent) || !expectChar(value, '/') ||
                    !readCount(value, count.oldUrgent) || !expectChar(value, ')'))
                    return false;
                count.hasUrgent = true;
            }
            out.counts.push_back(std::move(count));
        } else {
            out.extraHeaders.emplace_back(name, value);
        }
    }
    return sawWaiting;
}

std::string MessageSummaryContents::encode() const
{
    std::string out = std::string("Messages-Waiting: ") + (waiting ? "yes" : "no") + "\r\n";
    if (!account.empty())
        out += "Message-Account: " + account + "\r\n";
    for (const auto& c : counts) {
        out += c.messageClass + ": " + std::to_string(c.newCount) + "/" + std::to_string(c.oldCount);
        if (c.hasUrgent)
            out += " (" + std::to_string(c.newUrgent) + "/" + std::to_string(c.oldUrgent) + ")";
        out += "\r\n";
    }
    if (!extraHeaders.empty()) {
        out += "\r\n";
        for (const auto& [name, value] : extraHeaders)
            out += name + ": " + value + "\r\n";
    }
    return out;
}

} // namespace sip
