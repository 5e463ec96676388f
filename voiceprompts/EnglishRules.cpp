#include "voiceprompts/EnglishRules.hpp"

namespace Vantrel::voiceprompts {
namespace {

void digit(PromptNames& out, int value) {
    out.push_back("digit/" + std::to_string(value));
}

// 0 to 99 as English speaks it: one prompt up to 20, then the tens and the units.
void belowHundred(int value, PromptNames& out) {
    const int tens = value / 10;
    const int units = value % 10;
    if (tens == 0) {
        if (units != 0) {
            digit(out, units);
        }
    } else if (tens == 1) {
        digit(out, value);
    } else {
        digit(out, tens * 10);
        if (units != 0) {
            digit(out, units);
        }
    }
}

// From 1,000,000,000 on the hundreds figure of the millions is 10 to 21; it is spoken
// as a number of its own ("twenty one hundred million") rather than as one prompt
// that no table holds.
void group(int hundreds, int belowHundreds, const char* word, PromptNames& out) {
    if (hundreds != 0) {
        if (hundreds < 10) {
            digit(out, hundreds);
        } else {
            belowHundred(hundreds, out);
        }
        out.emplace_back("digit/hundred");
    }
    belowHundred(belowHundreds, out);
    if ((hundreds != 0 || belowHundreds != 0) && word != nullptr) {
        out.push_back(std::string("digit/") + word);
    }
}

}  // namespace

void EnglishRules::count(std::int32_t n, PromptNames& out) const {
    if (n == 0) {
        out.emplace_back("digit/0");
        return;
    }
    // No prompt speaks a negative figure; a negative count is silent.
    if (n < 0) {
        return;
    }
    const int millions = n / 1000000;
    const int thousands = n / 1000 % 1000;
    const int units = n % 1000;
    group(millions / 100, millions % 100, "million", out);
    group(thousands / 100, thousands % 100, "thousand", out);
    group(units / 100, units % 100, nullptr, out);
}

void EnglishRules::dateTime(const CalendarFields& when, bool sayDate, bool sayTime, bool hour24,
                            PromptNames& out) const {
    if (sayDate) {
        out.push_back("time/month_" + std::to_string(when.month));
        count(when.day, out);
        count(when.year, out);
        out.push_back("time/week_" + std::to_string(when.weekday));
    }
    if (!sayTime) {
        return;
    }
    out.emplace_back("time/at");
    if (hour24) {
        count(when.hour, out);
        count(when.minute, out);
        return;
    }
    const bool afternoon = when.hour >= 12;
    const int hour = when.hour % 12 == 0 ? 12 : when.hour % 12;
    count(hour, out);
    if (when.minute == 0) {
        out.emplace_back("time/oclock");
    } else {
        if (when.minute < 10) {
            out.emplace_back("time/oh");
        }
        count(when.minute, out);
    }
    out.emplace_back(afternoon ? "time/pm" : "time/am");
}

}  // namespace Vantrel::voiceprompts
