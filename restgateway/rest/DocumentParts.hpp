#pragma once

#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace Vantrel {

/// Steps the tenant and extension documents share. Each either succeeds or has answered
/// the refusal, after which the reader returns false.
/// Thread: any thread.
namespace DocumentParts {

/// Longest password the stored-password cipher can hold.
inline constexpr std::size_t kMaxStoredPassword = 95;

/// A part that is present must be an object (1040001 otherwise); `part` is null when absent.
[[nodiscard]] bool findPart(const SessionPtr& session, const rapidjson::Value& body, const char* name,
                            const rapidjson::Value*& part);

/// `text` in its stored-password form; an empty text stays empty. Refuses 1040001 when it
/// is longer than the cipher holds, 1050001 when the cipher fails.
[[nodiscard]] bool storePassword(const SessionPtr& session, std::string& text);

} // namespace DocumentParts
} // namespace Vantrel
