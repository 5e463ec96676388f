#include "voiceprompts/MandarinRules.hpp"

#include <array>

namespace Vantrel::voiceprompts {
namespace {

void digit(PromptNames& out, int value) {
    out.push_back("digit/" + std::to_string(value));
}

}  // namespace

// Ten places F0 (10^9) to F9 (units). Places 0, 4 and 8 are tens: a figure f is spoken
// "f", "ten" (二十), except a leading 1 or a 1 after a zero, which is "ten" alone (十,
// 一万零十). Places 3, 4, 7 and 8 speak a zero when a later figure follows an earlier one.
void MandarinRules::count(std::int32_t n, PromptNames& out) const {
    if (n <= 0) {
        out.emplace_back("digit/0");
        return;
    }
    std::array<int, 10> f{};
    int rest = n;
    for (int place = 9; place >= 0; --place) {
        f[place] = rest % 10;
        rest /= 10;
    }
    auto anyBefore = [&f](int place) {
        for (int i = 0; i < place; ++i) {
            if (f[i] != 0) {
                return true;
            }
        }
        return false;
    };
    auto zeroBeforeNext = [&](int place) {
        if (f[place + 1] != 0 && anyBefore(place)) {
            digit(out, 0);
        }
    };
    auto tens = [&](int place) {
        if (f[place] == 0) {
            if (place != 0) {
                zeroBeforeNext(place);
            }
            return;
        }
        const bool bare = f[place] == 1 && (place == 0 || f[place - 1] == 0 || !anyBefore(place));
        if (!bare) {
            digit(out, f[place]);
        }
        digit(out, 10);
    };
    auto hundreds = [&](int place) {
        if (f[place] != 0) {
            digit(out, f[place]);
            out.emplace_back("digit/hundred");
        } else {
            zeroBeforeNext(place);
        }
    };
    auto thousands = [&](int place) {
        if (f[place] != 0) {
            digit(out, f[place]);
            out.emplace_back("digit/thousand");
        }
    };

    tens(0);
    if (f[1] != 0) {
        digit(out, f[1]);
    }
    if (f[0] != 0 || f[1] != 0) {
        out.emplace_back("digit/billion");
    }
    thousands(2);
    hundreds(3);
    tens(4);
    if (f[5] != 0) {
        digit(out, f[5]);
    }
    if (f[2] != 0 || f[3] != 0 || f[4] != 0 || f[5] != 0) {
        out.emplace_back("digit/ten_thousand");
    }
    thousands(6);
    hundreds(7);
    tens(8);
    if (f[9] != 0) {
        digit(out, f[9]);
    }
}

void MandarinRules::dateTime(const CalendarFields& when, bool sayDate, bool sayTime, bool hour24,
                             PromptNames& out) const {
    if (sayDate) {
        for (const char c : std::to_string(when.year)) {
            out.push_back(std::string("digit/") + c);
        }
        out.emplace_back("time/year");
        out.push_back("time/month_" + std::to_string(when.month));
        count(when.day, out);
        out.emplace_back("time/day");
        out.push_back("time/week_" + std::to_string(when.weekday));
    }
    if (!sayTime) {
        return;
    }
    int hour = when.hour;
    if (!hour24) {
        out.emplace_back(hour >= 12 ? "time/pm" : "time/am");
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    count(hour, out);
    out.emplace_back("time/hour");
    if (when.minute != 0) {
        count(when.minute, out);
        out.emplace_back("time/minute");
    }
}

}  // namespace Vantrel::voiceprompts
