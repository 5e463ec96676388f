// The exported C interface of a sentence library; linked into each shared library
// beside the file that names its prompts and rules.
#include <memory>
#include <exception>
#include <new>

#include "voiceprompts/Lang.hpp"
#include "voiceprompts/LibraryVoice.hpp"
#include "voiceprompts/SentenceLibrary.hpp"

namespace vp = Vantrel::voiceprompts;

namespace {

vp::Lang* fromHandle(Lang* handle) {
    return reinterpret_cast<vp::Lang*>(handle);
}

constexpr int kFailed = static_cast<int>(vp::VoiceResult::Failed);

// Nothing may unwind into the host: an allocation that fails inside a queuing call
// answers the call's failure value instead.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        return failure;
    }
}

// Runs a queuing action on a Lang: 501 for a null Lang, otherwise 0.
template <typename Action>
int onLang(Lang* handle, Action&& action) noexcept {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    return guarded(kFailed, [&] {
        action(*lang);
        return 0;
    });
}

int nothingToSay() {
    return 0;
}

}  // namespace

extern "C" {

int CreateLang(std::uint32_t size, Lang** out) {
    if (out == nullptr) {
        return kFailed;
    }
    *out = nullptr;
    if (size > vp::SampleBuffer::kMaxCapacity) {
        return kFailed;
    }
    return guarded(kFailed, [&] {
        auto lang = std::make_unique<vp::Lang>(vp::libraryPrompts(), vp::libraryRules(),
                                               vp::SampleBuffer::roundedCapacity(size));
        *out = reinterpret_cast<Lang*>(lang.release());
        return 0;
    });
}

void DestroyLang(Lang* handle) {
    std::unique_ptr<vp::Lang> lang(fromHandle(handle));
    if (lang) {
        lang->buffer().release();
    }
}

int CreateSentence(Lang* handle, const char* path, const char* name) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    return guarded(kFailed, [&] { return static_cast<int>(lang->createSentence(path, name)); });
}

int RemoveSentence(Lang* handle) {
    return onLang(handle, [&](vp::Lang& lang) { lang.removeSentences(); });
}

int Consume(Lang* handle, void* dest, int wanted) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr || dest == nullptr || wanted <= 0) {
        return 0;
    }
    return static_cast<int>(lang->buffer().read(dest, static_cast<std::uint32_t>(wanted)));
}

int Flush(Lang* handle) {
    return onLang(handle, [&](vp::Lang& lang) { lang.buffer().flush(); });
}

std::uint32_t Size(Lang* handle) {
    vp::Lang* lang = fromHandle(handle);
    return lang == nullptr ? 0 : lang->buffer().size();
}

int GeneralCount(Lang* handle, int n) {
    return onLang(handle, [&](vp::Lang& lang) { lang.generalCount(n); });
}

int IteratedDigitalSequence(Lang* handle, const char* text) {
    return onLang(handle, [&](vp::Lang& lang) { lang.iteratedDigitalSequence(text); });
}

int DateTime(Lang* handle, std::int64_t time, unsigned char sayDate, unsigned char sayTime,
             unsigned char hour24) {
    return onLang(handle, [&](vp::Lang& lang) {
        lang.dateTime(time, sayDate != 0, sayTime != 0, hour24 != 0);
    });
}

int TelephoneNumber(Lang* handle, const char* text) {
    return onLang(handle, [&](vp::Lang& lang) { lang.telephoneNumber(text); });
}

int Sentence(Lang* handle, const char* name, unsigned char builtIn) {
    vp::Lang* lang = fromHandle(handle);
    return lang == nullptr ? -1 : guarded(-1, [&] { return lang->sentence(name, builtIn != 0); });
}

int Ip() { return nothingToSay(); }
int Money() { return nothingToSay(); }
int Spell() { return nothingToSay(); }
int Synthetize() { return nothingToSay(); }
int TimeInterval() { return nothingToSay(); }

int SetTimeZone(Lang* handle, const char* zone) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    return guarded(kFailed, [&] { return static_cast<int>(lang->setTimeZone(zone)); });
}

}  // extern "C"
