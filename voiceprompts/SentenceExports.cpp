// The exported C interface of a sentence library; linked into each shared library
// beside the file that names its prompts and rules.
#include <memory>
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
    try {
        auto lang = std::make_unique<vp::Lang>(vp::libraryPrompts(), vp::libraryRules(),
                                               vp::SampleBuffer::roundedCapacity(size));
        *out = reinterpret_cast<Lang*>(lang.release());
    } catch (const std::bad_alloc&) {
        return kFailed;
    }
    return 0;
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
    try {
        return static_cast<int>(lang->createSentence(path, name));
    } catch (const std::bad_alloc&) {
        return kFailed;
    }
}

int RemoveSentence(Lang* handle) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->removeSentences();
    return 0;
}

int Consume(Lang* handle, void* dest, int wanted) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr || dest == nullptr || wanted <= 0) {
        return 0;
    }
    return static_cast<int>(lang->buffer().read(dest, static_cast<std::uint32_t>(wanted)));
}

int Flush(Lang* handle) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->buffer().flush();
    return 0;
}

std::uint32_t Size(Lang* handle) {
    vp::Lang* lang = fromHandle(handle);
    return lang == nullptr ? 0 : lang->buffer().size();
}

int GeneralCount(Lang* handle, int n) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->generalCount(n);
    return 0;
}

int IteratedDigitalSequence(Lang* handle, const char* text) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->iteratedDigitalSequence(text);
    return 0;
}

int DateTime(Lang* handle, std::int64_t time, unsigned char sayDate, unsigned char sayTime,
             unsigned char hour24) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->dateTime(time, sayDate != 0, sayTime != 0, hour24 != 0);
    return 0;
}

int TelephoneNumber(Lang* handle, const char* text) {
    vp::Lang* lang = fromHandle(handle);
    if (lang == nullptr) {
        return kFailed;
    }
    lang->telephoneNumber(text);
    return 0;
}

int Sentence(Lang* handle, const char* name, unsigned char builtIn) {
    vp::Lang* lang = fromHandle(handle);
    return lang == nullptr ? -1 : lang->sentence(name, builtIn != 0);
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
    return static_cast<int>(lang->setTimeZone(zone));
}

}  // extern "C"
