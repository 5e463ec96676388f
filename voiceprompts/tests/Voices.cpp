#include "voiceprompts/tests/Voices.hpp"

#include "voiceprompts/EmbeddedClip.hpp"
#include "voiceprompts/EnglishRules.hpp"
#include "voiceprompts/MandarinRules.hpp"

namespace Vantrel::voiceprompts::test {
namespace {

class RowList {
public:
    explicit RowList(int firstId) : mNext(firstId) {}
    RowList& add(const std::string& name) {
        mRows.emplace_back(mNext++, name);
        return *this;
    }
    RowList& range(const std::string& prefix, int first, int last) {
        for (int i = first; i <= last; ++i) {
            add(prefix + std::to_string(i));
        }
        return *this;
    }
    RowList& at(int id) {
        mNext = id;
        return *this;
    }
    Rows take() { return std::move(mRows); }

private:
    int mNext;
    Rows mRows;
};

void addAscii(RowList& rows) {
    rows.range("ascii/", 32, 47).range("ascii/", 58, 62).add("ascii/64").at(129).range("ascii/", 97, 126);
}

void addVoicemail(RowList& rows) {
    for (const char* name :
         {"auth", "beep", "bye", "confirm_new_pin", "delete_success", "enter_new_pin", "from",
          "greeting", "inbox_empty", "inbox_full", "invalid_input", "invalid_pin", "mail_menu",
          "main_menu", "new_mails", "new_pin_success", "no_backward", "no_forward", "old_mails",
          "option_menu", "welcome", "you_have", "retrieve_menu"}) {
        rows.add(std::string("voicemail/") + name);
    }
}

}  // namespace

const PromptTable& englishPrompts() {
    static const PromptTable table(englishClips());
    return table;
}

const PromptTable& mandarinPrompts() {
    static const PromptTable table(mandarinClips());
    return table;
}

const SentenceRules& englishRules() {
    static const EnglishRules rules;
    return rules;
}

const SentenceRules& mandarinRules() {
    static const MandarinRules rules;
    return rules;
}

Rows expectedEnglishRows() {
    RowList rows(101);
    addAscii(rows);
    rows.add("currency/and").add("currency/cent").add("currency/cents").add("currency/dollar")
        .add("currency/dollars").range("digit/", 0, 20);
    for (int tens = 30; tens <= 90; tens += 10) {
        rows.add("digit/" + std::to_string(tens));
    }
    rows.add("digit/dot").add("digit/hundred").add("digit/million").add("digit/point")
        .add("digit/pound").add("digit/star").add("digit/thousand").add("time/am").add("time/at")
        .add("time/hour").add("time/hours").add("time/minute").add("time/minutes")
        .range("time/month_", 1, 12).add("time/oclock").add("time/oh").add("time/pm")
        .add("time/second").add("time/today").add("time/tomorrow").range("time/week_", 1, 7)
        .add("time/yesterday");
    addVoicemail(rows);
    return rows.take();
}

Rows expectedMandarinRows() {
    RowList rows(101);
    addAscii(rows);
    rows.add("currency/fen").add("currency/jiao").add("currency/yuan").range("digit/", 0, 10)
        .add("digit/billion").add("digit/hundred").add("digit/point").add("digit/pound")
        .add("digit/sequence").add("digit/star").add("digit/ten_thousand").add("digit/thousand")
        .add("time/am").add("time/day").add("time/hour").add("time/minute")
        .range("time/month_", 1, 12).add("time/pm").add("time/second").add("time/today")
        .add("time/tomorrow").range("time/week_", 1, 7).add("time/year").add("time/yesterday");
    addVoicemail(rows);
    return rows.take();
}

std::uint32_t bytesOf(const PromptTable& table, const PromptNames& names) {
    std::uint32_t total = 0;
    for (const std::string& name : names) {
        if (const PcmClip* clip = table.find(name)) {
            total += clip->size();
        }
    }
    return total;
}

}  // namespace Vantrel::voiceprompts::test
