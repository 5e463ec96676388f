#pragma once

#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace Vantrel {

/// Readers shared by the inbound and outbound rule routes. Each answers the
/// refusal 1040001 itself and returns false.
/// Thread: any thread.
namespace RuleDocument {

/// An optional member that, when present, must be an array of strings of at
/// most kMaxText bytes each; `present` tells whether the body had it.
[[nodiscard]] bool readTextArray(const SessionPtr& session, const rapidjson::Value& body, const char* name,
                                 std::vector<std::string>& out, bool& present);
/// Each item followed by ";", as rules store their identifier lists.
[[nodiscard]] std::string joinIdentifiers(const std::vector<std::string>& items);
/// The pieces between ";", empty pieces kept (a text without ";" is one piece).
[[nodiscard]] std::vector<std::string> splitKeepingEmpty(const std::string& text);

} // namespace RuleDocument
} // namespace Vantrel
