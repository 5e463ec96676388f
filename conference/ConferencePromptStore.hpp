#pragma once

#include "conference/AudioChannel.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Vantrel::conference {

/// The menu prompts of the two prompt languages, loaded from "<folder><language>/" once
/// per language and kept: ids 0..20 of the menu table, an id without a file (or whose
/// file cannot be read) holding nothing. "CHINESE" has its own prompts; every other
/// language text plays the English ones.
/// Thread: any thread (mMutex); a prompt found stays valid while the store lives.
class ConferencePromptStore {
public:
    explicit ConferencePromptStore(std::string folder = "../data/mcu/res/") : mFolder(std::move(folder)) {}

    /// Loads the language's prompts not loaded yet; only "ENGLISH" and "CHINESE" load.
    void load(const std::string& language);
    /// The prompt of `id` in `language`, or null when there is none.
    [[nodiscard]] const ConferencePrompt* find(const std::string& language, std::int32_t id) const;

    /// The file of a menu prompt id, or null for the ids without one.
    [[nodiscard]] static const char* fileOf(std::int32_t id);

private:
    const std::string mFolder;
    mutable std::mutex mMutex;
    std::map<std::int32_t, ConferencePrompt> mEnglish; // guarded by mMutex
    std::map<std::int32_t, ConferencePrompt> mChinese; // guarded by mMutex
};

} // namespace Vantrel::conference
