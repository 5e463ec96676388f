/*
 * Builds the files and configuration texts that tests of the call queue work on. fileQueue gives
 * one queue object, replaced alters a pair in it, and configFile wraps the finished objects into a
 * whole configuration, which writeText can put on disk.
 */
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace Vantrel::callqueue::test {

inline void writeText(const std::string& path, const std::string& text)
{
    // The stream is a temporary, so the file is closed and complete when this statement ends.
    // Earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A queue object of the configuration file with every key; `replace` swaps one
/// "key":value pair text for another (an empty replacement drops the key).
inline std::string fileQueue(const std::string& number = "8001")
{
    return R"({"extensionNumber":")" + number +
           R"(","extensionPassword":"pw)" + number +
           R"(","name":"Sales","user":"t1","ringStrategy":2,"ringTimeout":20,"members":["101","102"],)"
           R"("onholdMusic":"hold.wav","onholdMusicdiskname":"H.wav","ringGroupID":"700","maxCallers":5,)"
           R"("maxWaitTime":60,"noAnswerAction":1,"noAnswerActionValue":"","enableIntroPrompt":true,)"
           R"("enable_skip_busy_member":false,"playFullIntro":true,"introPromptFile":"intro.wav",)"
           R"("introPromptFilediskname":"I.wav","enableAnnouncePosition":true,"announcePositionInterval":30})";
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is swapped, and a text without a match comes back unchanged. To drop a
    // key, from must include its comma, as in "ringTimeout":20, with the quotes, or the object is
    // no longer valid JSON.
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// extraTop is pasted in front of the domains key, so it must be empty or end with a comma.
// queuesOfT1 is the inside of an array: queue objects joined by commas, or nothing for no queues.
inline std::string configFile(const std::string& queuesOfT1, const std::string& extraTop = "")
{
    return R"({"sipServer":"10.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
           R"("pbxConnectStr":"0.0.0.0:8894",)" +
           extraTop + R"("domains":{"t1":"t1.example"},"callQueues":{"t1":[)" + queuesOfT1 + "]}}";
}

} // namespace Vantrel::callqueue::test
