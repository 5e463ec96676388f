#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "voiceprompts/Lang.hpp"
#include "voiceprompts/SentenceRules.hpp"

namespace Vantrel::voiceprompts::test {

/// What one queuing call put into a fresh Lang: the built-in prompt names it asked for
/// (through the Lang's queue observer) and the bytes that landed in the sample buffer.
struct Queued {
    PromptNames names;
    std::uint32_t bytes = 0;
};

/// Runs action on a fresh Lang of the voicemail's buffer size over table and rules.
inline Queued recordQueue(const PromptTable& table, const SentenceRules& rules,
                          const std::function<void(Lang&)>& action) {
    auto lang = std::make_unique<Lang>(table, rules, SampleBuffer::roundedCapacity(2048000));
    Queued queued;
    lang->setQueueObserver([&queued](std::string_view name) { queued.names.emplace_back(name); });
    action(*lang);
    queued.bytes = lang->buffer().size();
    return queued;
}

}  // namespace Vantrel::voiceprompts::test
