#pragma once

#include "voiceprompts/SentenceRules.hpp"

namespace Vantrel::voiceprompts {

/// English numbers by millions, thousands and units ("digit/20", "digit/5",
/// "digit/thousand"), dates as month, day, year and weekday, times in 12- or 24-hour form.
/// Thread: any thread; no state.
class EnglishRules final : public SentenceRules {
public:
    void count(std::int32_t n, PromptNames& out) const override;
    void dateTime(const CalendarFields& when, bool sayDate, bool sayTime, bool hour24,
                  PromptNames& out) const override;
};

}  // namespace Vantrel::voiceprompts
