#include "callqueue/QueueText.hpp"

#include "common/util/Guid.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <array>
#include <cctype>

namespace Vantrel::callqueue {

namespace {

constexpr std::array<const char*, 5> kStrategies = {"RING_SIMULTANEOUSLY", "PRIORITIZED_HUNT", "CYCLIC_HUNT",
                                                    "LEAST_WORKED_HUNT", "PAGING/INTERCOM"};
constexpr std::array<const char*, 8> kActions = {"END_CALL",
                                                 "CONNECT_TO_EXTENSION",
                                                 "CONNECT_TO_RING_GROUP",
                                                 "CONNECT_TO_VIRTUAL_RECEPTIONIST",
                                                 "VOICE_MAIL_FOR_EXTENSION",
                                                 "CONNECT_TO_EXTERNAL_NUMBER",
                                                 "REPEAT",
                                                 "CONNECT_TO_CALL_QUEUE"};

template <std::size_t N>
std::int32_t indexOf(const std::array<const char*, N>& names, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

template <std::size_t N>
std::string nameOf(const std::array<const char*, N>& names, std::int32_t value)
{
    return value >= 1 && static_cast<std::size_t>(value) <= N ? names[static_cast<std::size_t>(value - 1)] : "";
}

/// Below 100: the file of the number itself, or the tens' "+" file and the units.
void appendBelowHundred(std::deque<std::string>& playlist, std::uint32_t n, const std::string& folder)
{
    if (n <= 20 || n % 10 == 0) {
        playlist.push_back(folder + std::to_string(n) + ".wav");
        return;
    }
    playlist.push_back(folder + std::to_string(n / 10 * 10) + "+.wav");
    playlist.push_back(folder + std::to_string(n % 10) + ".wav");
}

} // namespace

std::string makeErrorText(std::uint32_t code)
{
    switch (code) {
    case kErrParameter:
        return rpc::replycode::errorObject(code, "Parameter incorrect");
    case kErrPermission:
        return rpc::replycode::errorObject(code, "Permission denied");
    case kErrExists:
        return rpc::replycode::errorObject(code, "Already exists");
    case kErrExtension:
        return rpc::replycode::errorObject(code, "Call queue Extension incorrect");
    case kErrInternal:
        return rpc::replycode::errorObject(code, "Internal server error");
    default:
        return {};
    }
}

std::string makeGuidText()
{
    std::string guid = newGuidString();
    for (auto& c : guid) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return guid;
}

std::string makeDiskName(std::string_view fileName)
{
    const auto dot = fileName.find('.');
    std::string name = makeGuidText();
    if (dot != std::string_view::npos) {
        name += fileName.substr(dot);
    }
    // What follows the dot comes from outside: it may not lead out of the prompt folder.
    for (auto& c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

std::int32_t ringStrategyFromText(std::string_view text) { return indexOf(kStrategies, text); }
std::string ringStrategyText(std::int32_t value) { return nameOf(kStrategies, value); }
std::int32_t noAnswerActionFromText(std::string_view text) { return indexOf(kActions, text); }
std::string noAnswerActionText(std::int32_t value) { return nameOf(kActions, value); }

void appendNumberPrompts(std::deque<std::string>& playlist, std::uint32_t number, const std::string& folder)
{
    if (number < 100) {
        appendBelowHundred(playlist, number, folder);
        return;
    }
    playlist.push_back(folder + std::to_string(number / 100) + ".wav");
    playlist.push_back(folder + "hundred.wav");
    if (number % 100 != 0) {
        appendBelowHundred(playlist, number % 100, folder);
    }
}

std::vector<std::string> splitAtSign(const char* text, std::uint32_t length)
{
    std::vector<std::string> parts;
    if (text == nullptr || length == 0) {
        return parts;
    }
    std::string current;
    for (std::uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '@') {
            parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(text[i]);
        }
    }
    parts.push_back(std::move(current));
    return parts;
}

} // namespace Vantrel::callqueue
