/*
 * Builds the voicemail body by copying a mailbox's four counts into one voice-message entry and
 * leaving the text form to the contents class.
 */
#include "pbx/presence/MessageSummary.hpp"

#include "sip/message/MessageSummaryContents.hpp"

namespace VantPBX {

std::string messageSummaryBody(const MailCounts& counts, const sip::Uri& account)
{
    sip::MessageSummaryContents summary;
    // Old messages alone are enough: new 0 and old 2 still gives waiting.
    summary.waiting = counts.newCount != 0 || counts.oldCount != 0 || counts.urgentNew != 0 || counts.urgentOld != 0;
    if (!account.host.empty())
        summary.account = account.toString();
    sip::MessageSummaryContents::Count voice;
    voice.messageClass = "voice-message";
    voice.newCount = counts.newCount;
    voice.oldCount = counts.oldCount;
    voice.newUrgent = counts.urgentNew;
    voice.oldUrgent = counts.urgentOld;
    voice.hasUrgent = counts.urgentNew != 0 || counts.urgentOld != 0;
    summary.counts.push_back(voice);
    return summary.encode();
}

} // namespace VantPBX
