#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::voiceprompts {

/// A moment broken down into the calendar fields the rules speak.
struct CalendarFields {
    int year = 1970;
    int month = 1;    // 1 to 12
    int day = 1;      // day of the month
    int weekday = 5;  // Sunday 1 to Saturday 7
    int hour = 0;     // 0 to 23
    int minute = 0;
};

using PromptNames = std::vector<std::string>;

/// The language-specific part of a sentence library: which built-in prompts speak a
/// cardinal number and a calendar moment, in order. Names the table lacks are still
/// listed; queuing them contributes no audio.
/// Thread: any thread; implementations hold no state.
class SentenceRules {
public:
    virtual ~SentenceRules() = default;
    virtual void count(std::int32_t n, PromptNames& out) const = 0;
    virtual void dateTime(const CalendarFields& when, bool sayDate, bool sayTime, bool hour24,
                          PromptNames& out) const = 0;
};

}  // namespace Vantrel::voiceprompts
