#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "voiceprompts/PcmClip.hpp"
#include "voiceprompts/PromptTable.hpp"
#include "voiceprompts/SampleBuffer.hpp"
#include "voiceprompts/SentenceRules.hpp"
#include "voiceprompts/VoiceResult.hpp"
#include "voiceprompts/ZonedCalendar.hpp"

namespace Vantrel::voiceprompts {

/// One instance of a sentence library, made per call: the call's custom sentences (its
/// greeting and messages as 8 kHz clips), its time zone and its sample buffer. Queuing
/// copies whole clips into the buffer; the host's audio callback pulls them with consume.
/// Thread: the buffer operations (consume, flush, size and every queuing call's write)
/// may run on any thread; the custom sentences and the zone belong to the host's IVR
/// side, which must not change them concurrently with each other.
/// Codes: VoiceResult::Failed from createSentence, VoiceResult::UnknownZone from
/// setTimeZone; sentence answers 0 or -1.
class Lang {
public:
    /// Called with every built-in prompt name queued, found or not (a test hook).
    using QueueObserver = std::function<void(std::string_view name)>;

    Lang(const PromptTable& prompts, const SentenceRules& rules, std::uint32_t capacity);

    VoiceResult createSentence(const char* path, const char* name);
    void removeSentences();
    /// 0 when found and queued, -1 when the chosen table has no such name.
    [[nodiscard]] int sentence(const char* name, bool builtIn);

    void generalCount(std::int32_t n);
    void iteratedDigitalSequence(const char* text);
    void dateTime(std::int64_t secondsSinceEpoch, bool sayDate, bool sayTime, bool hour24);
    void telephoneNumber(const char* text);
    VoiceResult setTimeZone(const char* zone);

    [[nodiscard]] SampleBuffer& buffer() { return mBuffer; }
    [[nodiscard]] const ZonedCalendar& calendar() const { return mCalendar; }
    void setQueueObserver(QueueObserver observer) { mObserver = std::move(observer); }

private:
    void queueBuiltIn(std::string_view name);
    void queueAll(const PromptNames& names);

    const PromptTable& mPrompts;
    const SentenceRules& mRules;
    SampleBuffer mBuffer;
    ZonedCalendar mCalendar;
    std::unordered_map<std::string, PcmClip> mCustomSentences;
    QueueObserver mObserver;
};

}  // namespace Vantrel::voiceprompts
