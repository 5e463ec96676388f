/*
 * Turns the text that phones print into values a test can compare, such as packet counts, ports
 * and NOTIFY bodies. Each function takes the whole text and keeps no result between calls, so a
 * test can poll with growing output until the value appears. Short formats are matched by regular
 * expressions, while NOTIFYs are walked line by line with lineEnd() and lineAt(), and
 * notifiedCodes() reduces that result. Nothing found shows as an empty optional, -1, false or an
 * empty container or string.
 */
#include "tests/pbx/PhoneOutput.hpp"

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace Vantrel::e2e {

namespace {

// Gives the first group of the first match; an empty string means no match.
std::string capture(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Shared so that counting the summaries and reading the last one follow the same format. It is
// static because the iterators keep a pointer to it.
const std::regex& baresipSummary()
{
    static const std::regex summary(R"(packets:\s+([0-9]+)\s+([0-9]+))");
    return summary;
}

} // namespace

std::optional<RtpCount> baresipCount(const std::string& output)
{
    std::optional<RtpCount> last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), baresipSummary()); it != std::sregex_iterator();
         ++it)
        last = RtpCount{std::stoll((*it)[1]), std::stoll((*it)[2])};
    return last;
}

std::size_t baresipCallsEnded(const std::string& output)
{
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(output.begin(), output.end(), baresipSummary()), std::sregex_iterator()));
}

std::optional<RtpCount> linphonecCount(const std::string& log)
{
    const auto at = log.rfind("RTP STATISTICS");
    if (at == std::string::npos)
        return std::nullopt;
    // Both counts are needed: a block still being written yields nothing, and a polling test
    // simply tries again.
    const std::string block = log.substr(at, 1500);
    const std::string sent = capture(block, R"(sent\s+([0-9]+) packets)");
    const std::string received = capture(block, R"(received\s+([0-9]+) packets)");
    if (sent.empty() || received.empty())
        return std::nullopt;
    return RtpCount{std::stoll(sent), std::stoll(received)};
}

int baresipTalkSeconds(const std::string& output)
{
    // Takes the first such line when several calls ended. The -1 for none stays distinct from a
    // call of 0 seconds.
    const std::string seconds = capture(output, R"(terminated \(duration: ([0-9]+) secs\))");
    return seconds.empty() ? -1 : std::stoi(seconds);
}

bool baresipTalking(const std::string& output, std::size_t from)
{
    static const std::regex status(R"(\[([0-9]+):([0-9]{2}):([0-9]{2})\] audio=([0-9]+)/([0-9]+))");
    // An iterator moved past the end would be undefined; nothing new has been printed yet in this
    // case.
    if (from >= output.size())
        return false;
    for (auto it = std::sregex_iterator(output.begin() + static_cast<std::ptrdiff_t>(from), output.end(), status);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        // "[0:01:05] audio=64000/64000" gives 65 seconds with both rates above zero, so it counts
        // as talking.
        const long long seconds = std::stoll(m[1]) * 3600 + std::stoll(m[2]) * 60 + std::stoll(m[3]);
        if (seconds >= 2 && std::stoll(m[4]) > 0 && std::stoll(m[5]) > 0)
            return true;
    }
    return false;
}

std::vector<int> audioPorts(const std::string& log)
{
    std::vector<int> ports;
    static const std::regex port(R"(m=audio ([0-9]+) )");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), port); it != std::sregex_iterator(); ++it)
        ports.push_back(std::stoi((*it)[1]));
    return ports;
}

std::size_t lineEnd(const std::string& text, std::size_t from)
{
    // The result is the index of the line break, so the next line starts one further. For a last
    // line without a break that is size() + 1, which is why loops compare with size() before
    // reading.
    const auto end = text.find('\n', from);
    return end == std::string::npos ? text.size() : end;
}

std::string lineAt(const std::string& text, std::size_t from)
{
    // `from` may equal the text's size but not exceed it, or substr() throws. Dropping the
    // carriage return makes the blank line after SIP headers compare as empty.
    std::string line = text.substr(from, lineEnd(text, from) - from);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::vector<NotifySeen> notifiesSeen(const std::string& trace)
{
    std::vector<NotifySeen> seen;
    std::string lastCseq;   // CSeq and Call-ID of the last one
    // Including "sip:" finds request lines and passes over headers such as "CSeq: 2 NOTIFY".
    for (auto at = trace.find("NOTIFY sip:"); at != std::string::npos; at = trace.find("NOTIFY sip:", at + 1)) {
        std::string cseq;
        NotifySeen notify;
        std::size_t length = 0;
        auto line = lineEnd(trace, at) + 1;
        // The headers up to the empty line, then Content-Length bytes of body.
        while (line < trace.size() && !lineAt(trace, line).empty()) {
            const std::string header = lineAt(trace, line);
            // Only called for headers matched with their colon. "Event: refer" gives "refer";
            // parameters after the name stay in.
            const auto value = [&] {
                const auto colon = header.find(':');
                const auto start = header.find_first_not_of(' ', colon + 1);
                return start == std::string::npos ? std::string() : header.substr(start);
            };
            // The one-letter names are SIP's compact header forms: i for Call-ID, o for Event, l
            // for Content-Length.
            if (header.rfind("CSeq:", 0) == 0 || header.rfind("Call-ID:", 0) == 0 || header.rfind("i:", 0) == 0)
                cseq += header;
            else if (header.rfind("Event:", 0) == 0 || header.rfind("o:", 0) == 0)
                notify.event = value();
            else if (header.rfind("Content-Length:", 0) == 0 || header.rfind("l:", 0) == 0)
                length = std::strtoul(value().c_str(), nullptr, 10);
            line = lineEnd(trace, line) + 1;
        }
        if (cseq.empty() || cseq == lastCseq)
            continue;
        lastCseq = cseq;
        // `line` is at the blank line here, so the body starts after its break. Both limits matter
        // for a trace cut short: the start stays inside the text and the body shrinks to what is
        // there. Without a Content-Length the body is empty.
        const std::size_t body = std::min(lineEnd(trace, line) + 1, trace.size());
        notify.body = trace.substr(body, std::min(length, trace.size() - body));
        seen.push_back(std::move(notify));
    }
    return seen;
}

std::string notifiedCodes(const std::string& trace)
{
    std::string codes;
    for (const auto& notify : notifiesSeen(trace)) {
        // "SIP/2.0 " takes 8 characters and the code the next 3, hence the minimum of 11: "SIP/2.0
        // 180 Ringing" gives "180". Other bodies are skipped.
        if (notify.body.rfind("SIP/2.0 ", 0) != 0 || notify.body.size() < 11)
            continue;
        codes += (codes.empty() ? "" : ",") + notify.body.substr(8, 3);
    }
    return codes;
}

std::string statusLines(const std::string& log)
{
    std::string lines;
    // The pattern is not tied to a line's start, so the status line inside a NOTIFY's body is
    // listed too. A Via header is not, as "SIP/2.0" is followed there by a slash.
    static const std::regex line(R"((SIP/2.0 [0-9]{3}[^\r\n]*|[A-Z]+ sip:[^ ]+ SIP/2.0))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        lines += it->str() + "\n";
    return lines;
}

} // namespace Vantrel::e2e
