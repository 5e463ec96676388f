#include "conference/ConferencePromptStore.hpp"

#include "common/log/Logger.hpp"
#include "media/file/WavFile.hpp"

namespace Vantrel::conference {

const char* ConferencePromptStore::fileOf(std::int32_t id)
{
    static const char* const kFiles[] = {nullptr,
                                         "conf-placeintoconf.wav",
                                         "conf-usermenu.wav",
                                         "conf-getchannel.wav",
                                         "conf-getleaderpin.wav",
                                         "conf-invalidpinforleader.wav",
                                         "conf-leaderforyour.wav",
                                         "conf-errormenu.wav",
                                         nullptr,
                                         "conf-adminmenu.wav",
                                         "conf-muted.wav",
                                         "conf-unmuted.wav",
                                         "conf-getchannel.wav",
                                         "conf-getchannel.wav",
                                         "conf-locked.wav",
                                         "conf-unlocked.wav",
                                         "conf-recordnow.wav",
                                         "conf-recordoff.wav",
                                         nullptr,
                                         "conf-errormenu.wav",
                                         nullptr};
    return id >= 0 && id <= 20 ? kFiles[id] : nullptr;
}

void ConferencePromptStore::load(const std::string& language)
{
    if (language != "ENGLISH" && language != "CHINESE") {
        return;
    }
    std::lock_guard lock(mMutex);
    auto& prompts = language == "CHINESE" ? mChinese : mEnglish;
    for (std::int32_t id = 0; id <= 20; ++id) {
        if (prompts.count(id) != 0) {
            continue;
        }
        auto& prompt = prompts[id];
        const char* file = fileOf(id);
        if (file == nullptr) {
            continue;
        }
        const std::string path = mFolder + language + "/" + file;
        media::WavReader reader;
        if (reader.open(path) != media::WavResult::Ok) {
            VT_LOG_WARN << "<MCU> :prompt " << path << " cannot be read; nothing plays for menu " << id;
            continue;
        }
        prompt.rate = reader.sampleRate();
        prompt.samples.resize(reader.totalFrames());
        prompt.samples.resize(reader.read(prompt.samples.data(), prompt.samples.size()));
    }
}

const ConferencePrompt* ConferencePromptStore::find(const std::string& language, std::int32_t id) const
{
    std::lock_guard lock(mMutex);
    const auto& prompts = language == "CHINESE" ? mChinese : mEnglish;
    const auto found = prompts.find(id);
    if (found == prompts.end() || found->second.samples.empty()) {
        return nullptr;
    }
    return &found->second;
}

} // namespace Vantrel::conference
