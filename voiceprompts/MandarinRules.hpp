#pragma once

#include "voiceprompts/SentenceRules.hpp"

namespace Vantrel::voiceprompts {

/// Mandarin numbers grouped by ten thousand ("digit/ten_thousand") and hundred million
/// ("digit/billion") with a spoken zero for skipped places; dates as year figure by
/// figure, month, day and weekday; times with morning or afternoon first.
/// Thread: any thread; no state.
class MandarinRules final : public SentenceRules {
public:
    void count(std::int32_t n, PromptNames& out) const override;
    void dateTime(const CalendarFields& when, bool sayDate, bool sayTime, bool hour24,
                  PromptNames& out) const override;
};

}  // namespace Vantrel::voiceprompts
