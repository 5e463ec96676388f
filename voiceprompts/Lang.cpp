#include "voiceprompts/Lang.hpp"

#include "voiceprompts/WaveReader.hpp"

namespace Vantrel::voiceprompts {

Lang::Lang(const PromptTable& prompts, const SentenceRules& rules, std::uint32_t capacity)
    : mPrompts(prompts), mRules(rules), mBuffer(capacity) {}

VoiceResult Lang::createSentence(const char* path, const char* name) {
    if (path == nullptr || name == nullptr) {
        return VoiceResult::Failed;
    }
    PcmClip clip;
    if (WaveReader::loadFile(path, clip) != WaveResult::Ok) {
        return VoiceResult::Failed;
    }
    // A name already present keeps its first audio.
    mCustomSentences.try_emplace(name, std::move(clip));
    return VoiceResult::Ok;
}

void Lang::removeSentences() {
    mCustomSentences.clear();
}

int Lang::sentence(const char* name, bool builtIn) {
    if (name == nullptr) {
        return -1;
    }
    if (builtIn) {
        if (mObserver) {
            mObserver(name);
        }
        const PcmClip* clip = mPrompts.find(name);
        if (clip == nullptr) {
            return -1;
        }
        mBuffer.write(clip->bytes.data(), clip->size());
        return 0;
    }
    const auto it = mCustomSentences.find(name);
    if (it == mCustomSentences.end()) {
        return -1;
    }
    mBuffer.write(it->second.bytes.data(), it->second.size());
    return 0;
}

void Lang::generalCount(std::int32_t n) {
    PromptNames names;
    mRules.count(n, names);
    queueAll(names);
}

void Lang::iteratedDigitalSequence(const char* text) {
    if (text == nullptr) {
        return;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        queueBuiltIn(std::string("digit/") + *c);
    }
}

void Lang::dateTime(std::int64_t secondsSinceEpoch, bool sayDate, bool sayTime, bool hour24) {
    CalendarFields fields;
    if (!mCalendar.breakDown(secondsSinceEpoch, fields)) {
        return;
    }
    PromptNames names;
    mRules.dateTime(fields, sayDate, sayTime, hour24, names);
    queueAll(names);
}

void Lang::telephoneNumber(const char* text) {
    queueBuiltIn("voicemail/from");
    if (text == nullptr) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c >= '0' && c <= '9') {
            queueBuiltIn(std::string("digit/") + c);
        } else if (c == '+' || (c >= 'a' && c <= 'z')) {
            queueBuiltIn("ascii/" + std::to_string(static_cast<int>(c)));
        }
    }
}

VoiceResult Lang::setTimeZone(const char* zone) {
    return mCalendar.setZone(zone);
}

void Lang::queueBuiltIn(std::string_view name) {
    if (mObserver) {
        mObserver(name);
    }
    if (const PcmClip* clip = mPrompts.find(name)) {
        mBuffer.write(clip->bytes.data(), clip->size());
    }
}

void Lang::queueAll(const PromptNames& names) {
    for (const std::string& name : names) {
        queueBuiltIn(name);
    }
}

}  // namespace Vantrel::voiceprompts
