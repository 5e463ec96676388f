#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// The RTP counters a phone printed, as (sent, received) packets.
struct RtpCount {
    long long sent = -1;
    long long received = -1;
};

/// baresip's summary at the end of a call ("packets:  <transmit>  <receive>"); the last
/// one when it printed several.
[[nodiscard]] std::optional<RtpCount> baresipCount(const std::string& output);

/// How many call summaries baresip printed (one per ended call).
[[nodiscard]] std::size_t baresipCallsEnded(const std::string& output);

/// linphonec's audio statistics logged when its stream stops (its log is long: only the
/// block after the heading is searched); the last ones when it logged several.
[[nodiscard]] std::optional<RtpCount> linphonecCount(const std::string& log);

/// The length baresip gives a call it ended or saw ended ("terminated (duration: N secs)").
[[nodiscard]] int baresipTalkSeconds(const std::string& output);

/// True once baresip's status line, past offset `from` of its output, shows audio each way
/// after at least two seconds of talk (its rates cover a window, so the first lines read 0).
[[nodiscard]] bool baresipTalking(const std::string& output, std::size_t from = 0);

/// The audio ports of the SDP bodies in a phone's log, in the order they were logged.
[[nodiscard]] std::vector<int> audioPorts(const std::string& log);

/// The end of the line that starts at `from` (its line break or the text's end).
[[nodiscard]] std::size_t lineEnd(const std::string& text, std::size_t from);

/// The line at `from` without its line break.
[[nodiscard]] std::string lineAt(const std::string& text, std::size_t from);

/// A NOTIFY a phone logged: its Event header's value and its body.
struct NotifySeen {
    std::string event;
    std::string body;
};

/// The NOTIFYs in a phone's SIP trace, in the order received, a retransmission (same
/// CSeq and Call-ID) counted once. (Searched by hand: the trace is long and std::regex
/// recurses per character.)
[[nodiscard]] std::vector<NotifySeen> notifiesSeen(const std::string& trace);

/// The status codes of the sipfrag bodies of the NOTIFYs in a phone's SIP trace, in the
/// order received: "100,180,200".
[[nodiscard]] std::string notifiedCodes(const std::string& trace);

/// The request and status lines of the SIP messages in a phone's log.
[[nodiscard]] std::string statusLines(const std::string& log);

} // namespace Vantrel::e2e
